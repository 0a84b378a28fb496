#include "output/output_names.h"

#include <cstdio>
#include <cstring>

namespace {

// Length of outputPath up to its zero byte, at most the field's 1023
// characters even when a record arrives without the zero byte.
std::size_t pathLength(const char* outputPath) {
  const void* end = std::memchr(outputPath, '\0', kOutputPathSize - 1);
  return end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - outputPath)
                        : static_cast<std::size_t>(kOutputPathSize - 1);
}

}  // namespace

void formatOutputName(char (&name)[kOutputNameSize], const char* outputPath, const char* suffix) {
  std::snprintf(name, sizeof name, "%.*s%s", static_cast<int>(pathLength(outputPath)), outputPath, suffix);
}

void formatBitmapName(char (&name)[kOutputNameSize], const char* outputPath, int32_t number) {
  std::snprintf(name, sizeof name, "%.*s-%d.bmp", static_cast<int>(pathLength(outputPath)), outputPath,
                static_cast<int>(number));
}
