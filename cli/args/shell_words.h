// Shell words: how --print-config quotes its words for a POSIX shell, and
// how --config splits a fragment back into them.
#pragma once

#include <string>
#include <vector>

// One word quoted for a POSIX shell: as it is when it holds only characters
// no shell treats specially, else in single quotes (a quote inside as '\'').
std::string shellQuoted(const std::string& word);
// Splits text into words as a POSIX shell does without expansions: blanks
// between words, single quotes, double quotes (in which a backslash escapes
// only $ ` " \ and the line feed) and a backslash before any other byte.
// False for a quote left open or a backslash at the end.
bool splitShellWords(const std::string& text, std::vector<std::string>& words);
