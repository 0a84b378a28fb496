// How many entries of a kernel's version table this processor runs. A table
// lists the plain version first and the vector versions that were built,
// narrowest first; the AVX2 versions, where built, are the last
// `avx2Versions` entries and run only on a processor that has AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Version, std::size_t N>
int32_t runnableVersionCount(const Version (&)[N], int32_t avx2Versions = 1) {
  int32_t runnable = static_cast<int32_t>(N);
#if defined(LUMIRE_X86_AVX2)
  if (!__builtin_cpu_supports("avx2")) runnable -= avx2Versions;
#else
  (void)avx2Versions;
#endif
  return runnable;
}
