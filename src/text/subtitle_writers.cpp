#include "text/subtitle_writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kEol = "\r\n";

// The ASS style's face. Players map Arial to a metric twin (Liberation Sans
// through fontconfig), so the lettering height maps to the same size.
constexpr const char* kAssFont = "Arial";
// Lettering height (capital top to descender bottom) per unit of \fs for
// Arial / Liberation Sans as libass draws it: measured on "Hg" lines drawn at
// \fs 40, 60 and 80 in 720p and 1080p scripts, keyed, classified and cut
// into lines as the OCR path does: 32, 49 and 65 pixels, 0.80-0.82 of \fs.
constexpr double kLetteringPerFontSize = 0.81;
// Arial's descent below the baseline per unit of \fs (0.212 em, with an em
// of \fs / 1.117 as libass sizes it).
constexpr double kDescentPerFontSize = 0.19;

struct Clock {
  int64_t hours;
  int64_t minutes;
  int64_t seconds;
  int64_t millis;
};

Clock clockOf(int64_t ms) {
  if (ms < 0) ms = 0;
  return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

std::string format(const char* pattern, const Clock& t, int64_t fraction) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, static_cast<long long>(t.hours), static_cast<long long>(t.minutes),
                static_cast<long long>(t.seconds), static_cast<long long>(fraction));
  return text;
}

bool hasText(const Cue& cue) {
  for (const CueLine& line : cue.lines) {
    if (!line.text.empty()) return true;
  }
  return false;
}

std::string vttEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<Cue> writableCues(const std::vector<Cue>& cues) {
  std::vector<Cue> kept;
  for (const Cue& cue : cues) {
    if (hasText(cue)) kept.push_back(cue);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
  for (Cue& cue : kept) {
    cue.startMs = std::max<int64_t>(cue.startMs, 0);
    cue.endMs = std::max(cue.endMs, cue.startMs);
  }
  // No two cues overlap in one place: a cue ends where the next one at the
  // same place (top or bottom of the picture, in rows of the lettering that
  // meet) starts. A sign at the top and a line at the bottom on screen at
  // once keep their own times, as players show them apart ({\an8}, line:),
  // and so do two lines of two speakers, one above the other.
  const auto samePlace = [](const Cue& a, const Cue& b) {
    if (isTopCue(a) != isTopCue(b)) return false;
    if (a.box.empty() || b.box.empty()) return true;
    return a.box.top <= b.box.bottom && b.box.top <= a.box.bottom;
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    for (std::size_t j = i + 1; j < kept.size(); ++j) {
      if (!samePlace(kept[j], kept[i])) continue;
      kept[i].endMs = std::min(kept[i].endMs, std::max(kept[j].startMs, kept[i].startMs));
      break;
    }
  }
  return kept;
}

std::string srtTime(int64_t ms) {
  const Clock t = clockOf(ms);
  return format("%02lld:%02lld:%02lld,%03lld", t, t.millis);
}

std::string vttTime(int64_t ms) {
  const Clock t = clockOf(ms);
  return format("%02lld:%02lld:%02lld.%03lld", t, t.millis);
}

std::string assTime(int64_t ms) {
  const Clock t = clockOf(ms);
  return format("%lld:%02lld:%02lld.%02lld", t, t.millis / 10);
}

void writeSrt(const std::vector<Cue>& cues, std::string& out) {
  int64_t number = 0;
  for (const Cue& cue : writableCues(cues)) {
    if (number > 0) out += kEol;
    out += std::to_string(++number) + kEol;
    out += srtTime(cue.startMs) + " --> " + srtTime(cue.endMs) + kEol;
    for (std::size_t i = 0; i < cue.lines.size(); ++i) {
      const CueLine& line = cue.lines[i];
      if (i == 0 && isTopCue(cue)) out += "{\\an8}";
      out += line.italic ? "<i>" + line.text + "</i>" : line.text;
      out += kEol;
    }
  }
}

void writeWebVtt(const std::vector<Cue>& cues, std::string& out) {
  out += std::string("WEBVTT") + kEol;
  for (const Cue& cue : writableCues(cues)) {
    out += kEol;
    out += vttTime(cue.startMs) + " --> " + vttTime(cue.endMs);
    if (isTopCue(cue)) {
      const int64_t percent = static_cast<int64_t>(cue.box.top) * 100 / cue.frameHeight;
      out += " line:" + std::to_string(std::clamp<int64_t>(percent, 0, 100)) + "%";
    }
    out += kEol;
    for (const CueLine& line : cue.lines) {
      const std::string text = vttEscape(line.text);
      out += line.italic ? "<i>" + text + "</i>" : text;
      out += kEol;
    }
  }
}

int32_t assFontSize(int32_t letteringHeight) {
  if (letteringHeight <= 0) return 1;
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(letteringHeight / kLetteringPerFontSize)));
}

std::string assEscape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\\') {
      // A backslash stays one unless what follows would make an escape of
      // it (\N \n \h \{ \}): a word joiner (U+2060, no width) goes between.
      out.push_back('\\');
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next == 'N' || next == 'n' || next == 'h' || next == '{' || next == '}' || next == '\\' ||
          next == '\0') {
        out += "\xE2\x81\xA0";
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// The colour of a cue's lettering as an ASS colour (&HAABBGGRR), and the
// edge that goes with it: black around light lettering, white around dark.
std::string assColour(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "&H00%02X%02X%02X", static_cast<unsigned>(rgb & 0xFF),
                static_cast<unsigned>(rgb >> 8 & 0xFF), static_cast<unsigned>(rgb >> 16 & 0xFF));
  return text;
}

struct AssStyle {
  uint32_t colour;  // 0: the default white
  bool dark;
  std::string name;
};

}  // namespace

void writeAss(const std::vector<Cue>& cues, int32_t frameWidth, int32_t frameHeight, std::string& out) {
  const int32_t defaultSize = std::max<int32_t>(1, frameHeight / 18);
  const std::vector<Cue> writable = writableCues(cues);
  // One style per lettering colour, in the order the cues bring them: the
  // first is Default (white, with a black outline, when no cue knows its
  // colour), each further one Lettering2, Lettering3, ...
  std::vector<AssStyle> styles;
  const auto styleOf = [&](const Cue& cue) -> const AssStyle& {
    const uint32_t colour = cue.colour != 0 ? (cue.colour & 0xFFFFFFu) | 0x1000000u : 0;
    for (const AssStyle& style : styles)
      if (style.colour == colour && style.dark == cue.darkLettering) return style;
    styles.push_back(AssStyle{colour, cue.darkLettering,
                              styles.empty() ? "Default" : "Lettering" + std::to_string(styles.size() + 1)});
    return styles.back();
  };
  for (const Cue& cue : writable) styleOf(cue);
  if (styles.empty()) styles.push_back(AssStyle{0, false, "Default"});
  out += std::string("[Script Info]") + kEol;
  out += std::string("ScriptType: v4.00+") + kEol;
  out += "PlayResX: " + std::to_string(frameWidth) + kEol;
  out += "PlayResY: " + std::to_string(frameHeight) + kEol;
  out += std::string("WrapStyle: 2") + kEol;
  out += std::string("ScaledBorderAndShadow: yes") + kEol;
  out += kEol;
  out += std::string("[V4+ Styles]") + kEol;
  out += std::string("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                     "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                     "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding") +
         kEol;
  for (const AssStyle& style : styles) {
    const std::string primary = style.colour != 0 ? assColour(style.colour) : "&H00FFFFFF";
    const std::string edge = style.dark ? "&H00FFFFFF" : "&H00000000";
    out += "Style: " + style.name + "," + kAssFont + "," + std::to_string(defaultSize) + "," + primary +
           ",&H000000FF," + edge + ",&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1" + kEol;
  }
  out += kEol;
  out += std::string("[Events]") + kEol;
  out += std::string("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text") + kEol;
  for (const Cue& cue : writable) {
    std::string text;
    if (!cue.box.empty()) {
      const bool top = isTopCue(cue);
      const int64_t x = (static_cast<int64_t>(cue.box.left) + cue.box.right + 1) / 2;
      int64_t y = top ? cue.box.top : static_cast<int64_t>(cue.box.bottom) + 1;
      // \an2 stands the line's descent (0.19 of \fs for Arial) on the
      // point: a bottom line without descenders ends at its baseline, which
      // lies that much above.
      if (!top && !cue.lastLineDescends && cue.letteringHeight > 0)
        y += std::lround(kDescentPerFontSize * assFontSize(cue.letteringHeight));
      text += std::string("{") + (top ? "\\an8" : "\\an2") + "\\pos(" + std::to_string(x) + "," +
              std::to_string(y) + ")";
      if (cue.letteringHeight > 0) text += "\\fs" + std::to_string(assFontSize(cue.letteringHeight));
      text += "}";
    }
    for (std::size_t i = 0; i < cue.lines.size(); ++i) {
      if (i > 0) text += "\\N";
      const std::string line = assEscape(cue.lines[i].text);
      text += cue.lines[i].italic ? "{\\i1}" + line + "{\\i0}" : line;
    }
    out += "Dialogue: 0," + assTime(cue.startMs) + "," + assTime(cue.endMs) + "," + styleOf(cue).name + ",,0,0,0,," +
           text + kEol;
  }
}
