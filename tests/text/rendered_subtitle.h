// Subtitles drawn by libass (through ffmpeg's subtitles filter) over a dark
// background, keyed on white and classified by the filter's own postProcess:
// classified pictures with real lettering, as the filter decides them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/lettering_picture.h"
#include "image/post_process.h"
#include "image/pixels.h"
#include "support/temp_dir.h"

namespace rendered {

struct Subtitle {
  int width = 1280;
  int height = 720;
  std::string font = "DejaVu Sans";
  int fontSize = 48;
  bool italic = false;
  bool top = false;      // placed at the top of the frame instead of the bottom
  std::string text;      // ASS event text: lines joined by \N
  // Filters applied to the drawn frame, e.g. "gblur=sigma=0.8,noise=alls=20:allf=t"
  // to soften and speckle the lettering as a compressed video does.
  std::string degrade;
};

struct Classified {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel32> words;
  CropBox box{};
};

inline std::string assScript(const Subtitle& s) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(s.width) +
         "\nPlayResY: " + std::to_string(s.height) +
         "\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
         "Alignment, MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default," + s.font + "," + std::to_string(s.fontSize) +
         ",&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0," + (s.italic ? "-1" : "0") +
         ",0,0,100,100,0,0,1,2,0," + (s.top ? "8" : "2") + ",20,20,40,1\n\n[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,," + s.text + "\n";
}

// Renders `s`, keys it on white and classifies it with the filter's default
// thresholds, emphasis and auto-crop. Returns an empty string on success.
inline std::string render(const Subtitle& s, Classified& out) {
  TempDir dir;
  const std::string script = dir.file("line.ass");
  std::FILE* f = std::fopen(script.c_str(), "wb");
  if (f == nullptr) return "cannot write " + script;
  const std::string text = assScript(s);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::vector<Pixel32> keyed;
  const std::string graph = "color=c=0x101828:s=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                            ",subtitles=" + script + (s.degrade.empty() ? "" : "," + s.degrade);
  const std::string error = lettering::renderPacked(s.width, s.height, graph, keyed);
  if (!error.empty()) return error;
  lettering::keyOnWhite(keyed, lettering::kKeyLevel);
  out.width = s.width;
  out.height = s.height;
  out.words.assign(keyed.size(), 0);
  postProcess(keyed.data(), s.width, s.height, out.words.data(), out.box, ClassSettings{127, 63, true, true});
  return {};
}

// Character error rate: edit distance between the code points of `read`
// and `truth`, over the length of `truth`.
inline double characterErrorRate(const std::string& read, const std::string& truth) {
  auto points = [](const std::string& s) {
    std::vector<uint32_t> p;
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      uint32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
      for (int k = 1; k < n && i + k < s.size(); ++k) v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      p.push_back(v);
      i += n;
    }
    return p;
  };
  const std::vector<uint32_t> a = points(read), b = points(truth);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return b.empty() ? (a.empty() ? 0.0 : 1.0) : static_cast<double>(row[b.size()]) / b.size();
}

}  // namespace rendered
