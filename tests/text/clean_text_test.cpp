#include "text/clean_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* read;
  const char* clean;
};

class CleanText : public testing::TestWithParam<Case> {};

TEST_P(CleanText, FixesOnlyTheCertainFaults) { EXPECT_EQ(cleanText(GetParam().read), GetParam().clean); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanText,
    testing::Values(
        // Spaces: runs, tabs, line breaks, ends.
        Case{"  Hello   there \n", "Hello there"}, Case{"one\ttwo\r\nthree", "one two three"},
        Case{"", ""}, Case{"   ", ""},
        // A bar read for a capital I.
        Case{"| know.", "I know."}, Case{"|t's late", "It's late"}, Case{"Then | said no", "Then I said no"},
        Case{"|'m here", "I'm here"}, Case{"Yes, |, too", "Yes, I, too"}, Case{"-| did", "-I did"},
        Case{"\"|f only\"", "\"If only\""},
        // A bar that is not an I stays.
        Case{"a|b", "a|b"}, Case{"|X marks", "|X marks"}, Case{"| 2 |", "I 2 I"}, Case{"||", "||"},
        // Lone marks from specks at the ends.
        Case{". Hello", "Hello"}, Case{"Hello ,", "Hello"}, Case{"' Where?", "Where?"}, Case{"Yes `", "Yes"},
        Case{"Wait -", "Wait"}, Case{". , Hello .", "Hello"}, Case{".", ""}, Case{"-", ""},
        // Marks that belong to the text stay.
        Case{"- Who's there?", "- Who's there?"}, Case{"Hello.", "Hello."}, Case{"Wait ...", "Wait ..."},
        Case{"'Tis so", "'Tis so"}, Case{"Go - now", "Go - now"},
        // Text outside ASCII passes untouched.
        Case{"Grüße | aus Köln", "Grüße I aus Köln"}, Case{"你好 世界", "你好 世界"}));

}  // namespace
