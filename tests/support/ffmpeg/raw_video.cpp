/*
 * Runs ffmpeg through the shell and reads raw pictures of a fixed size from its pipe until a full
 * one no longer arrives; closing the pipe yields the exit status.
 */
#include "support/ffmpeg/raw_video.h"

#include <algorithm>

RawVideoReader::RawVideoReader(const std::string& inputArguments, int32_t width, int32_t height)
    : width_(width), height_(height) {
  const std::string command =
      "ffmpeg -nostdin -v error " + inputArguments + " -f rawvideo -pix_fmt bgra -s " + std::to_string(width) + "x" +
      std::to_string(height) + " -";
  pipe_ = popen(command.c_str(), "r");
}

RawVideoReader::~RawVideoReader() { finishedCleanly(); }

bool RawVideoReader::next(std::vector<Pixel32>& topDown) {
  if (pipe_ == nullptr) return false;
  topDown.resize(static_cast<std::size_t>(width_) * height_);
  // A picture cut short counts as the end of the video.
  return std::fread(topDown.data(), 4, topDown.size(), pipe_) == topDown.size();
}

// The null pipe stops a second pclose, since the destructor calls this too.
bool RawVideoReader::finishedCleanly() {
  if (pipe_ != nullptr) {
    status_ = pclose(pipe_);
    pipe_ = nullptr;
  }
  return status_ == 0;
}

std::vector<Pixel32> bottomUp(const std::vector<Pixel32>& topDown, int32_t width, int32_t height) {
  std::vector<Pixel32> packed(topDown.size());
  for (int32_t r = 0; r < height; ++r)
    std::copy_n(topDown.begin() + static_cast<std::size_t>(height - 1 - r) * width, width,
                packed.begin() + static_cast<std::size_t>(r) * width);
  return packed;
}

std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  // Closes the word, escapes the quote, reopens: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
