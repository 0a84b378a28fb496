#include "text/clean_text.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }
// Characters that may close a word that is a lone I: "I," "I." "I?" "I!".
bool endsWord(char c) {
  return c == ' ' || c == ',' || c == '.' || c == '?' || c == '!' || c == ';' || c == ':' || c == '"' || c == ')';
}
bool isSpeck(char c) { return c == '.' || c == ',' || c == '\'' || c == '`'; }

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
