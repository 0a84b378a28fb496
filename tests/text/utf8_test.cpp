// The one check of well-formed UTF-8: what passes, and what becomes U+FFFD.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, OnlyWellFormedSequencesPass) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
    std::string replaced;  // validUtf8's result
  };
  // Held as a std::string so that + can join it to the literals in the cases.
  const std::string r = kReplacementCharacter;
  const Case cases[] = {
      {"ASCII", "abc", true, "abc"},
      {"two, three and four bytes", "\xC3\xA9\xE6\xB1\x9F\xF0\x9F\x98\x80", true, "\xC3\xA9\xE6\xB1\x9F\xF0\x9F\x98\x80"},
      {"a stray continuation byte", "a\x80z", false, "a" + r + "z"},
      {"an overlong two-byte form", "\xC0\xAF", false, r + r},
      {"an overlong three-byte form", "\xE0\x80\xAF", false, r + r + r},
      {"a surrogate", "\xED\xA0\x80", false, r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"cut short by the end", "ok\xE6\xB1", false, "ok" + r + r},
      {"a byte no sequence starts with", "\xFF", false, r},
      {"a name that differs by one byte stays apart", "x\xFE.mkv", false, "x" + r + ".mkv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8(c.text), c.valid) << c.what;
    // Each bad byte gives its own replacement character, not each bad sequence: the cut-short E6
    // B1 becomes two and the surrogate three. Good bytes after a bad one survive, like the z.
    EXPECT_EQ(validUtf8(c.text), c.replaced) << c.what;
    // Whatever goes in, the repaired text must itself pass the check.
    EXPECT_TRUE(isUtf8(validUtf8(c.text))) << c.what;
  }
}

}  // namespace
