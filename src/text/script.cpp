#include "text/script.h"

#include <algorithm>
#include <cstring>

namespace {

// Pairs of one Simplified and one Traditional form of the same character,
// each form used by that writing alone in running text: among the most
// frequent characters that the two write differently. Characters that both
// write (后, 里, 干, 发 ...) are left out.
const char* const kSimplified =
    "们这说来个会时为国学对过还没么见长开问东车门马鸟鱼风飞书买卖红绿黄头听话语请谢让认识记读写边远进运动现实应当"
    "经样种间关机电脑钱银铁张闻岁爱梦灯热难欢乐亲师医药号从众万与无业丽乡亚产亿仅价伤传体养兴兰兽农决净减击刘则刚"
    "创别办务劳势华单卫厅历压县双变叶叹吗员园围图圣场坏块坚声处备复夺奋妇妈宝宁将尔尘层岛币带广庆库庙异弃弹归录态"
    "怀总恋恶战户护报担拥择换据敌数断旧显晓暂术杀权条杨极标树桥检楼气汉汤沟泪泽洁浅测济浓润湾满灭灵灾点炼烟烦烧爷"
    "牵犹独狮献环画畅疗盖监盘矿码确礼祸离积称穷笔签简类粮紧纪线练组细终给绝统继续罗罚职联肃胜脸舰艺节苏荣获虑虽补"
    "装观规视览觉触计订讨训议讯讲许论设访证评诉词译试诗诚该详误诸课谁调谈谋谓贝负贡财责贤败货质贪贫购贯贵贺资赏赔"
    "赛赶跃践轨转轮软轻载较辆辈达迁违连迟选递遗邮邻郑释针钟钢钥铃销锁错键镇闪闭闲闹阅队阳阴阵阶际陆陈险随隐雾静页"
    "顶项顺须顾顿预领频题颜饭饮饱饿馆驱验骑鸡鸣麦齐龙";
const char* const kTraditional =
    "們這說來個會時為國學對過還沒麼見長開問東車門馬鳥魚風飛書買賣紅綠黃頭聽話語請謝讓認識記讀寫邊遠進運動現實應當"
    "經樣種間關機電腦錢銀鐵張聞歲愛夢燈熱難歡樂親師醫藥號從眾萬與無業麗鄉亞產億僅價傷傳體養興蘭獸農決淨減擊劉則剛"
    "創別辦務勞勢華單衛廳歷壓縣雙變葉嘆嗎員園圍圖聖場壞塊堅聲處備復奪奮婦媽寶寧將爾塵層島幣帶廣慶庫廟異棄彈歸錄態"
    "懷總戀惡戰戶護報擔擁擇換據敵數斷舊顯曉暫術殺權條楊極標樹橋檢樓氣漢湯溝淚澤潔淺測濟濃潤灣滿滅靈災點煉煙煩燒爺"
    "牽猶獨獅獻環畫暢療蓋監盤礦碼確禮禍離積稱窮筆簽簡類糧緊紀線練組細終給絕統繼續羅罰職聯肅勝臉艦藝節蘇榮獲慮雖補"
    "裝觀規視覽覺觸計訂討訓議訊講許論設訪證評訴詞譯試詩誠該詳誤諸課誰調談謀謂貝負貢財責賢敗貨質貪貧購貫貴賀資賞賠"
    "賽趕躍踐軌轉輪軟輕載較輛輩達遷違連遲選遞遺郵鄰鄭釋針鐘鋼鑰鈴銷鎖錯鍵鎮閃閉閒鬧閱隊陽陰陣階際陸陳險隨隱霧靜頁"
    "頂項順須顧頓預領頻題顏飯飲飽餓館驅驗騎雞鳴麥齊龍";

// The code point at `text[i]` and its length, or length 0 when no UTF-8
// character starts there.
uint32_t codePointAt(const std::string& text, std::size_t i, std::size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    length = 0;
    return 0;
  }
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      length = 0;
      return 0;
    }
    value = value << 6 | (c & 0x3F);
  }
  return value;
}

bool contains(const char* forms, const std::string& character) {
  return !character.empty() && std::strstr(forms, character.c_str()) != nullptr;
}

}  // namespace

void countScript(const std::string& text, ScriptCount& count) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const uint32_t c = codePointAt(text, i, length);
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string character = text.substr(i, length);
    i += length;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F)) {
      ++count.han;
      if (contains(kSimplified, character)) ++count.simplified;
      if (contains(kTraditional, character)) ++count.traditional;
    } else if (c >= 0x3041 && c <= 0x30FF && c != 0x30FB && c != 0x30FC) {
      ++count.kana;
    } else if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) {
      ++count.hangul;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7)) {
      ++count.latin;
    }
  }
}

namespace {

// A Han character, a kana or a hangul syllable stands for about as much
// text as this many Latin letters.
constexpr int32_t kLettersPerCharacter = 3;
// Chinese text is decided between its two writings once this many of the
// forms only one of them writes are read (one in four to eight characters
// of running text is one), or after this many Han characters without them.
constexpr int32_t kFormsToDecide = 4;
constexpr int32_t kMostHanToDecide = 160;

bool mostlyHan(const ScriptCount& count) {
  const int32_t east = count.han + count.kana + count.hangul;
  return east > 0 && east * kLettersPerCharacter >= count.latin && count.hangul * 3 < east && count.kana * 5 < east;
}

}  // namespace

bool scriptDecided(const ScriptCount& count) {
  if ((count.han + count.kana + count.hangul) * kLettersPerCharacter + count.latin < 40) return false;
  return !mostlyHan(count) || count.simplified + count.traditional >= kFormsToDecide ||
         count.han >= kMostHanToDecide;
}

std::string languageOfScript(const ScriptCount& count) {
  const int32_t east = count.han + count.kana + count.hangul;
  if (east == 0 || east * kLettersPerCharacter < count.latin) return "eng";
  if (count.hangul * 3 >= east) return "kor";
  if (count.kana * 5 >= east) return "jpn";
  // The reader of the first subtitles (PP-OCR, whose model holds mostly
  // Simplified forms) reads Traditional lettering partly in Simplified
  // forms, and Simplified lettering never in Traditional ones: Traditional
  // forms at half the Simplified ones or more are Traditional text.
  return count.traditional > 0 && count.traditional * 2 >= count.simplified ? "chi_tra" : "chi_sim";
}
