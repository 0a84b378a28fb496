#include "text/clean_text.h"

#include <cstdint>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }
// Characters that may close a word that is a lone I: "I," "I." "I?" "I!".
bool endsWord(char c) {
  return c == ' ' || c == ',' || c == '.' || c == '?' || c == '!' || c == ';' || c == ':' || c == '"' || c == ')';
}
bool isSpeck(char c) { return c == '.' || c == ',' || c == '\'' || c == '`'; }

// The code point of the UTF-8 character that ends just before `end`, 0 for
// none or a broken one.
uint32_t codePointBefore(const std::string& s, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == end) return 0;
  const unsigned char lead = static_cast<unsigned char>(s[start]);
  const std::size_t length = end - start;
  const std::size_t expected = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (expected != length) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = value << 6 | (static_cast<unsigned char>(s[start + k]) & 0x3F);
  return value;
}

// The code point of the UTF-8 character that starts at `at`, 0 for none.
uint32_t codePointAt(const std::string& s, std::size_t at) {
  if (at >= s.size()) return 0;
  std::size_t end = at + 1;
  while (end < s.size() && end - at < 4 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  return codePointBefore(s, end);
}

bool isHanOrKana(uint32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Characters of CJK writing that take no spaces between them: Han
// characters, kana, the ideographic punctuation and the full-width forms.
bool isWide(uint32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF60) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

}  // namespace

std::string cleanText(const std::string& line) {
  // One space between words, none at the ends.
  std::string text;
  text.reserve(line.size());
  for (char c : line) {
    if (isSpace(c)) {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else {
      text.push_back(c);
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();

  // ASCII marks after CJK characters: their full-width forms.
  for (std::size_t i = 1; i < text.size(); ++i) {
    static const char* const kMarks = ",;:?!";
    static const char* const kWide[] = {"\xEF\xBC\x8C", "\xEF\xBC\x9B", "\xEF\xBC\x9A", "\xEF\xBC\x9F",
                                        "\xEF\xBC\x81"};
    const char* mark = std::strchr(kMarks, text[i]);
    if (text[i] == '\0' || mark == nullptr) continue;
    const std::size_t before = text[i - 1] == ' ' ? i - 1 : i;
    if (before == 0 || !isHanOrKana(codePointBefore(text, before))) continue;
    // The space an ASCII mark takes after it goes too: a full-width mark
    // carries its own.
    const std::size_t end = i + 1 < text.size() && text[i + 1] == ' ' && isWide(codePointAt(text, i + 2)) ? i + 2 : i + 1;
    text.replace(before, end - before, kWide[mark - kMarks]);
    i = before;
  }

  // Neighbouring CJK characters side by side, and apart by one space.
  int32_t joined = 0, spaced = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 || i == 0) continue;
    const bool space = text[i] == ' ';
    const std::size_t next = space ? i + 1 : i;
    if (!isWide(codePointBefore(text, i)) || !isWide(codePointAt(text, next))) continue;
    ++(space ? spaced : joined);
  }
  if (spaced > joined) {
    for (std::size_t i = text.find(' '); i != std::string::npos; i = text.find(' ', i + 1))
      if (i > 0 && isWide(codePointBefore(text, i)) && isWide(codePointAt(text, i + 1))) text.erase(i--, 1);
  }

  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '|') continue;
    const bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '"' || text[i - 1] == '(' ||
                           (i == 1 && text[0] == '-');
    if (!wordStart) continue;
    const char next = i + 1 < text.size() ? text[i + 1] : ' ';
    const bool apostrophe = next == '\'' && i + 2 < text.size() && isLetter(text[i + 2]);
    if (endsWord(next) || isLower(next) || apostrophe) text[i] = 'I';
  }

  // Lone marks at the ends, again and again (". , Hello").
  for (bool dropped = true; dropped;) {
    dropped = false;
    if (text.size() >= 2 && isSpeck(text[0]) && text[1] == ' ') {
      text.erase(0, 2);
      dropped = true;
    }
    const std::size_t n = text.size();
    if (n >= 2 && (isSpeck(text[n - 1]) || text[n - 1] == '-') && text[n - 2] == ' ') {
      text.erase(n - 2);
      dropped = true;
    }
    if (text.size() == 1 && (isSpeck(text[0]) || text[0] == '-')) {
      text.clear();
      dropped = true;
    }
  }
  return text;
}
