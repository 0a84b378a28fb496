#include "text/script.h"

#include <gtest/gtest.h>

namespace {

ScriptCount counted(const std::string& text) {
  ScriptCount count;
  countScript(text, count);
  return count;
}

TEST(Script, CountsEachWritingSystem) {
  const struct {
    const char* text;
    int32_t han, simplified, traditional, kana, hangul, latin;
  } cases[] = {
      {"我们这里说话", 6, 4, 0, 0, 0, 0},
      {"我們這裡說話", 6, 0, 4, 0, 0, 0},
      {"國破山河在，城春草木深。", 10, 0, 1, 0, 0, 0},
      {"ありがとう、カメラ", 0, 0, 0, 8, 0, 0},
      {"안녕하세요", 0, 0, 0, 0, 5, 0},
      {"Grüße, Jack! 42", 0, 0, 0, 0, 0, 9},
      {"Tom 说 OK", 1, 1, 0, 0, 0, 5},
      // Bytes that are not UTF-8 count as nothing.
      {"\xE6\x88 \xFF abc", 0, 0, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    const ScriptCount n = counted(c.text);
    EXPECT_EQ(n.han, c.han) << c.text;
    EXPECT_EQ(n.simplified, c.simplified) << c.text;
    EXPECT_EQ(n.traditional, c.traditional) << c.text;
    EXPECT_EQ(n.kana, c.kana) << c.text;
    EXPECT_EQ(n.hangul, c.hangul) << c.text;
    EXPECT_EQ(n.latin, c.latin) << c.text;
  }
}

TEST(Script, TheLanguageFollowsWhatMakesUpTheText) {
  const struct {
    const char* text;
    const char* language;
  } cases[] = {
      {"我们明天早上见面。这是我的书。", "chi_sim"},
      {"我們明天早上見面。這是我的書。", "chi_tra"},
      // Traditional lettering read partly in Simplified forms: Traditional
      // forms at half the Simplified ones or more.
      {"飛流直下三千尺，疑是銀河落九天。李白乘舟将欲行，忽聞岸上踏歌声。", "chi_tra"},
      {"我们这里说话，那個人", "chi_sim"},
      // Han text without a form of either goes to Simplified.
      {"床前明月光，疑是地上霜。", "chi_sim"},
      {"Where were you last night?", "eng"},
      {"Größere Füße für Bären", "eng"},
      // A name in Latin letters inside Chinese lines, and a Chinese word in English ones.
      {"我是 Tom 的朋友，他明天来北京。", "chi_sim"},
      {"We ate at the place called 北京 last night, remember?", "eng"},
      {"ありがとうございます、先生", "jpn"},
      {"안녕하세요 친구", "kor"},
      {"", "eng"},
      {"42 ... !!", "eng"},
  };
  for (const auto& c : cases) EXPECT_EQ(languageOfScript(counted(c.text)), c.language) << c.text;
}

TEST(Script, IsDecidedAfterAFewWordsWorth) {
  EXPECT_FALSE(scriptDecided(counted("我们")));
  EXPECT_FALSE(scriptDecided(counted("Hello there")));
  EXPECT_TRUE(scriptDecided(counted("我们明天早上见面。这是我的书。他明天来。")));
  EXPECT_TRUE(scriptDecided(counted("Where were you last night? I waited until half past ten.")));
  // Chinese text is decided between its writings by a few of the forms only
  // one of them writes: lines without them are not enough, however many.
  EXPECT_FALSE(scriptDecided(counted("床前明月光，疑是地上霜。白日依山尽，黄河入海流。")));
  EXPECT_TRUE(scriptDecided(counted("床前明月光，疑是地上霜。舉頭望明月，低頭思故鄉。白日依山盡，黃河入海流。")));
  std::string long_han;
  for (int i = 0; i < 20; ++i) long_han += "床前明月光，疑是地上霜。";
  EXPECT_TRUE(scriptDecided(counted(long_han)));
}

}  // namespace
