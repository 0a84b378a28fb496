/*
 * Quotes single words for a shell and splits text back into words in one pass over its bytes. The
 * splitter collects into a local list and assigns `words` only at the end, so a refused text
 * leaves the caller's list as it was.
 */
#include "args/shell_words.h"

#include <cstring>

std::string shellQuoted(const std::string& word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._+:/=@%-";
  // An empty word must be quoted as '', or it would vanish from the command line.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool splitShellWords(const std::string& text, std::vector<std::string>& words) {
  std::vector<std::string> result;
  std::string word;
  // Tells an empty word from no word: '' sets it without adding a byte and yields an empty word,
  // while a run of blanks yields nothing.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) result.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return false;
      word.append(text, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && std::strchr("$`\"\\\n", text[i + 1]) != nullptr) {
          if (text[i + 1] != '\n') word += text[i + 1];  // an escaped line feed joins the lines
          ++i;
        } else {
          word += text[i];
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      if (text[i + 1] != '\n') word += text[i + 1];
      ++i;
    } else {
      word += c;
    }
  }
  if (inWord) result.push_back(word);
  words = result;
  return true;
}
