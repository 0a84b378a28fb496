/*
 * Both whole-text functions step through the text by the length utf8SequenceLength returns; at its
 * 0, isUtf8 gives up while validUtf8 substitutes one byte and goes on.
 */
#include "text/utf8.h"

#include <cstdint>

std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 fall through to 0, since they could only begin overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;  // overlong below U+0800
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;  // overlong below U+10000
    if (b == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below, which index the text unchecked.
  if (at + n > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  return n;
}

bool isUtf8(const std::string& text) {
  for (std::size_t at = 0, n; at < text.size(); at += n)
    if ((n = utf8SequenceLength(text, at)) == 0) return false;
  return true;
}

std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = utf8SequenceLength(text, at);
    if (n == 0) {
      out += kReplacementCharacter;
      // Skips one byte only, so that a good character after a broken sequence survives: E2 82 41
      // gives two U+FFFD, then A.
      ++at;
    } else {
      out.append(text, at, n);
      at += n;
    }
  }
  return out;
}
