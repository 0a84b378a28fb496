#include "output/index_file.h"

#include <cstdio>
#include <cstring>

#include "output/write_error.h"

namespace {

// The fixed header of a VobSub index, text by text. Only the frame size line
// is formatted; every other character, percent signs included, is written as
// it stands. Line ends are given as '\n' here and stored as CR LF.
constexpr int kSizeText = 20;
const char* const kHeaderTexts[] = {
    "# VobSub index file, v7 (do not modify this line!)\n",
    "# Dumped by Lumire Extractor\n",
    "# \n",
    "# To repair desyncronization, you can insert gaps this way:\n",
    "# (it usually happens after vob id changes)\n",
    "# \n",
    "#\t delay: [sign]hh:mm:ss:ms\n",
    "# \n",
    "# Where:\n",
    "#\t [sign]: +, - (optional)\n",
    "#\t hh: hours (0 <= hh)\n",
    "#\t mm/ss: minutes/seconds (0 <= mm/ss <= 59)\n",
    "#\t ms: milliseconds (0 <= ms <= 999)\n",
    "# \n",
    "#\t Note: You can't position a sub before the previous with a negative value.\n",
    "# \n",
    "# You can also modify timestamps or delete a few subs you don't like.\n",
    "# Just make sure they stay in increasing order.\n\n\n",
    "# Settings\n\n",
    "# Original frame size\n",
    "size: %dx%d\n\n",
    "# Origin, relative to the upper-left corner, can be overloaded by aligment\n",
    "org: 0, 0\n\n",
    "# Image scaling (hor,ver), origin is at the upper-left corner or at the alignment coord (x, y)\n",
    "scale: 100%, 100%\n\n",
    "# Alpha blending\n",
    "alpha: 100%\n\n",
    "# Smoothing for very blocky images (use OLD for no filtering)\n",
    "smooth: OFF\n\n",
    "# In millisecs\n",
    "fadein/out: 0, 0\n\n",
    "# Force subtitle placement relative to (org.x, org.y)\n",
    "align: OFF at LEFT TOP\n\n",
    "# For correcting non-progressive desync. (in millisecs or hh:mm:ss:ms)\n",
    "# Note: Not effective in DirectVobSub, use \"delay: ... \" instead.\n",
    "time offset: 0\n\n",
    "# ON: displays only forced subtitles, OFF: shows everything\n",
    "forced subs: OFF\n\n",
    "# The original palette of the DVD in PGC#1\n",
    "palette: 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 808080, ffffff, 000000, 000000\n\n",
    "# Custom colors (transp idxs and the four colors)\n",
    "custom colors: OFF, tridx: 1110, colors: 808080, ffffff, 000000, 000000\n\n",
    "# Language index in use\n",
    "langidx: 0\n\n",
    "# Unknown\n",
    "id: --, index: 0\n",
    "# Decomment next line to activate alternative name in DirectVobSub / Windows Media Player 6.x\n",
    "# alt: Unknown\n",
};
static_assert(sizeof kHeaderTexts / sizeof kHeaderTexts[0] == 48, "the index header has 48 texts");

// The palette and custom colour lines with the lettering in its own colour:
// Font (entry 13) the lettering's colour, Antialias (12) halfway from it to
// black, the outline (14) black, as the subpicture units' colour command
// picks these entries; further colours below them (index_file.h).
void formatColourLines(int32_t letteringColour, const int32_t* otherColours, char* palette, std::size_t paletteSize,
                       char* custom, std::size_t customSize) {
  uint32_t entries[16];
  for (uint32_t& e : entries) e = 0x999999u;
  entries[14] = entries[15] = 0;
  const auto set = [&](int32_t word, int32_t n) {
    const uint32_t rgb = static_cast<uint32_t>(word) & 0xFFFFFFu;
    const bool dark = (word & kDarkLetteringBit) != 0;
    entries[13 - 2 * n] = rgb;
    entries[12 - 2 * n] = dark ? (rgb >> 1 & 0x7F7F7Fu) + 0x808080u : (rgb >> 1) & 0x7F7F7Fu;
    if (dark) entries[1] = 0xFFFFFFu;
  };
  set(letteringColour, 0);
  for (int32_t n = 0; otherColours != nullptr && n < kOtherLetteringColours; ++n)
    if (otherColours[n] != 0) set(otherColours[n], n + 1);
  int length = std::snprintf(palette, paletteSize, "palette: ");
  for (int32_t i = 0; i < 16; ++i)
    length += std::snprintf(palette + length, paletteSize - static_cast<std::size_t>(length), "%06x%s",
                            static_cast<unsigned>(entries[i]), i < 15 ? ", " : "\n\n");
  std::snprintf(custom, customSize, "custom colors: OFF, tridx: 1110, colors: %06x, %06x, 000000, 000000\n\n",
                static_cast<unsigned>(entries[12]), static_cast<unsigned>(entries[13]));
}

// Writes `text`, storing each '\n' as CR LF. Returns whether every byte was
// handed to the stream.
bool writeLines(std::FILE* stream, const char* text, int* writeError) {
  bool whole = true;
  while (*text != '\0') {
    const char* end = std::strchr(text, '\n');
    if (end == nullptr) end = text + std::strlen(text);
    const std::size_t length = static_cast<std::size_t>(end - text);
    if (std::fwrite(text, 1, length, stream) != length && whole) {
      noteWriteError(writeError);
      whole = false;
    }
    if (*end == '\0') break;
    if (std::fwrite("\r\n", 1, 2, stream) != 2 && whole) {
      noteWriteError(writeError);
      whole = false;
    }
    text = end + 1;
  }
  return whole;
}

}  // namespace

bool writeIndexHeader(std::FILE* stream, int32_t width, int32_t height, int* writeError, int32_t letteringColour,
                      const int32_t* otherColours) {
  if (stream == nullptr) return false;
  bool whole = true;
  char palette[200], custom[100];
  if (letteringColour != 0)
    formatColourLines(letteringColour, otherColours, palette, sizeof palette, custom, sizeof custom);
  for (int i = 0; i < static_cast<int>(sizeof kHeaderTexts / sizeof kHeaderTexts[0]); ++i) {
    if (i == kSizeText) {
      // Two signed 32-bit numbers and the fixed words: well under 48 bytes.
      char sizeText[48];
      std::snprintf(sizeText, sizeof sizeText, kHeaderTexts[i], static_cast<int>(width), static_cast<int>(height));
      whole = writeLines(stream, sizeText, writeError) && whole;
    } else if (letteringColour != 0 && std::strncmp(kHeaderTexts[i], "palette: ", 9) == 0) {
      whole = writeLines(stream, palette, writeError) && whole;
    } else if (letteringColour != 0 && std::strncmp(kHeaderTexts[i], "custom colors: ", 15) == 0) {
      whole = writeLines(stream, custom, writeError) && whole;
    } else {
      whole = writeLines(stream, kHeaderTexts[i], writeError) && whole;
    }
  }
  return whole;
}

int formatTimestampLine(char* line, std::size_t size, int32_t startTimeMs, int32_t filePos) {
  // A VobSub time cannot lie before the start of the stream: a negative
  // start (a host clock that began below zero) is shown as 00:00:00:000.
  const uint32_t t = startTimeMs > 0 ? static_cast<uint32_t>(startTimeMs) : 0u;
  return std::snprintf(line, size, "timestamp: %02u:%02u:%02u:%03u, filepos: %09x\r\n",
                       static_cast<unsigned>(t / 3600000u), static_cast<unsigned>(t / 60000u % 60u),
                       static_cast<unsigned>(t / 1000u % 60u), static_cast<unsigned>(t % 1000u),
                       static_cast<unsigned>(static_cast<uint32_t>(filePos)));
}

bool writeTimestampLine(std::FILE* stream, int32_t startTimeMs, int32_t filePos, int* writeError) {
  if (stream == nullptr) return false;
  // The longest line: 596 hours (the most a 32-bit count of milliseconds
  // holds) and eight hex digits of position, 46 bytes with CR LF.
  char line[64];
  const int length = formatTimestampLine(line, sizeof line, startTimeMs, filePos);
  if (std::fwrite(line, 1, static_cast<std::size_t>(length), stream) == static_cast<std::size_t>(length)) return true;
  noteWriteError(writeError);
  return false;
}
