#include "settings/setting_table.h"

#include <cstring>

bool parseInt32(const char* begin, const char* end, int32_t& value) {
  if (begin == nullptr || begin == end) return false;
  const char* p = begin;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (p == end) return false;
  // The magnitude stops growing just past 2^31, the largest a negative value
  // takes, so any number of digits is read without overflow.
  int64_t magnitude = 0;
  for (; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool parseInt32(const char* text, int32_t& value) {
  if (text == nullptr) return false;
  return parseInt32(text, text + std::strlen(text), value);
}
