// Keyed subtitle pictures with real lettering: white text with a black
// border drawn by FFmpeg's drawtext over a noisy background, read back as
// BGRA, turned into a packed frame (row 0 the bottom line) and keyed on
// white. Shared by the image tests and the post-processing benchmark.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/pixels.h"

namespace lettering {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Full path of an executable found on PATH, or an empty string.
inline std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

struct TextLine {
  std::string text;  // no ':', ',', '\'' or '\\' (drawtext option syntax)
  int fontSize;
  int bottomMargin;  // pixels from the picture's bottom edge to the line's top
};

// A key on white at this level removes the whole background of the pictures
// below (their brightest noise pixel has a sum of about 236) and keeps the
// lettering with its grey antialiased edge against the black border.
constexpr int kKeyLevel = 520;

// The lavfi graph of one picture: the lines centred horizontally over a
// noisy, nearly black blue background.
inline std::string pictureGraph(int width, int height, const std::vector<TextLine>& lines) {
  std::string graph = "color=c=0x101828:s=" + std::to_string(width) + "x" + std::to_string(height) +
                      ",noise=alls=15:allf=t";
  for (const TextLine& line : lines) {
    graph += std::string(",drawtext=fontfile=") + kFontFile + ":text=" + line.text +
             ":fontsize=" + std::to_string(line.fontSize) +
             ":fontcolor=white:borderw=2:bordercolor=black:x=(w-text_w)/2:y=h-" +
             std::to_string(line.bottomMargin);
  }
  return graph;
}

// Renders the graph's first frame with ffmpeg and stores it as a packed
// frame. ffmpeg writes the top line first; packed row 0 is the bottom line.
// Returns an empty string on success, else what went wrong.
inline std::string renderPacked(int width, int height, const std::string& graph, std::vector<Pixel32>& packed) {
  const std::string ffmpeg = findOnPath("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found on PATH";
  const std::string command = "'" + ffmpeg + "' -nostdin -v error -f lavfi -i \"" + graph +
                              "\" -frames:v 1 -f rawvideo -pix_fmt bgra - </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot start " + ffmpeg;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  std::vector<unsigned char> bytes(rowBytes * static_cast<std::size_t>(height));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
  const int status = pclose(pipe);
  if (got != bytes.size() || status != 0) {
    return "ffmpeg gave " + std::to_string(got) + " of " + std::to_string(bytes.size()) + " bytes, status " +
           std::to_string(status) + ": " + command;
  }
  packed.assign(static_cast<std::size_t>(width) * height, 0);
  for (int top = 0; top < height; ++top) {
    const unsigned char* line = bytes.data() + rowBytes * top;
    Pixel32* row = packed.data() + static_cast<std::size_t>(height - 1 - top) * width;
    for (int c = 0; c < width; ++c) {
      const unsigned char* p = line + 4 * c;  // blue, green, red, alpha
      row[c] = static_cast<Pixel32>(p[0]) | static_cast<Pixel32>(p[1]) << 8 | static_cast<Pixel32>(p[2]) << 16 |
               static_cast<Pixel32>(p[3]) << 24;
    }
  }
  return {};
}

// Keys on white: a pixel whose red, green and blue differ from 255 by more
// than `level` in sum becomes 0, every other keeps its whole word.
inline void keyOnWhite(std::vector<Pixel32>& packed, int level) {
  for (Pixel32& word : packed) {
    const int distance = (255 - static_cast<int>((word >> 16) & 0xFF)) +
                         (255 - static_cast<int>((word >> 8) & 0xFF)) + (255 - static_cast<int>(word & 0xFF));
    if (distance > level) word = 0;
  }
}

}  // namespace lettering
