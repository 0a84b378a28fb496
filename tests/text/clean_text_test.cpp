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
        Case{"Grüße | aus Köln", "Grüße I aus Köln"}, Case{"你好 世界", "你好 世界"},
        // CJK characters split apart by the engine come together; a space
        // set for a pause between a few of them stays, and so do the
        // spaces of Latin words and of Korean.
        Case{"我 们 明 天 见", "我们明天见"}, Case{"床 前 明 月 光 ， 疑 是 地 上 霜 。", "床前明月光，疑是地上霜。"},
        Case{"我们 明天 早上 见面", "我们 明天 早上 见面"}, Case{"国破山河在 城春草木深", "国破山河在 城春草木深"},
        Case{"あ り が と う", "ありがとう"}, Case{"你 好 OK 吗", "你好 OK 吗"},
        Case{"我 是 Tom Smith 的 朋 友", "我是 Tom Smith 的朋友"}, Case{"안녕 하세요 친구", "안녕 하세요 친구"},
        // ASCII marks read after CJK characters are the full-width ones.
        Case{"知人者智,自知者明。", "知人者智，自知者明。"}, Case{"真的? 好!", "真的？好！"},
        Case{"他说: 走吧; 快", "他说：走吧；快"}, Case{"ありがとう!", "ありがとう！"},
        Case{"Tom, 你好", "Tom, 你好"}, Case{"3:30, 好", "3:30, 好"}, Case{"안녕, 친구", "안녕, 친구"},
        // Full-width punctuation stays full-width.
        Case{"「你好！」他说：“走吧。”", "「你好！」他说：“走吧。”"}));

}  // namespace
