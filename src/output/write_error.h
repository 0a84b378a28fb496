// The writers' report of a failed write: the errno of the first write that
// fell short, kept in the caller's integer (which may be null: not asked).
#pragma once

#include <cerrno>

inline void noteWriteError(int* writeError) {
  if (writeError != nullptr && *writeError == 0) *writeError = errno != 0 ? errno : EIO;
}
