/*
 * Parses the text of a rectangle in two stages: readValues cuts it at the commas, and readValue
 * turns each part into a RegionValue that still tells percentages from pixels. regionTextValid
 * stops there and so needs no frame size, while resolveRegion converts the values with pixelsOf
 * and checks the result against the frame. A refusal returns false with the reason in `problem`,
 * and `rect` is written only on success.
 */
#include "args/region.h"

#include <cstdint>

namespace {

// One value: digits with an optional fraction and a percent sign, or plain
// digits (pixels). Percentages are held in millionths of the frame side.
struct RegionValue {
  bool percent = false;
  int64_t amount = 0;  // pixels, or percent x 10000
};

bool readValue(const std::string& text, std::size_t begin, std::size_t end, RegionValue& value, std::string& problem) {
  const std::string part = text.substr(begin, end - begin);
  if (part.empty()) {
    problem = "an empty value";
    return false;
  }
  value = RegionValue{};
  std::size_t at = 0;
  int64_t whole = 0;
  std::size_t digits = 0;
  for (; at < part.size() && part[at] >= '0' && part[at] <= '9'; ++at, ++digits) {
    whole = whole * 10 + (part[at] - '0');
    // Tested after each digit, so a long run of digits is refused well before the 64-bit number
    // could overflow.
    if (whole > 1000000) {
      problem = "'" + part + "' is too large";
      return false;
    }
  }
  // For "12.5%" the 5 adds 5 x 1000, and the amount becomes 12 x 10000 + 5000 = 125000. After four
  // decimals `scale` is 0, so further digits are accepted but add nothing.
  int64_t fraction = 0, scale = 1000;  // four decimals of a percentage at most
  bool hasFraction = false;
  if (at < part.size() && part[at] == '.') {
    hasFraction = true;
    for (++at; at < part.size() && part[at] >= '0' && part[at] <= '9'; ++at) {
      fraction += (part[at] - '0') * scale;
      scale /= 10;
    }
  }
  const bool percent = at < part.size() && part[at] == '%';
  if (percent) ++at;
  // Anything left over, such as a sign, a blank or a second point, keeps `at` short of the end.
  // ".5%" fails for want of a digit before the point.
  if (digits == 0 || at != part.size() || (hasFraction && !percent)) {
    problem = "'" + part + "' is neither whole pixels nor a percentage such as 12.5%";
    return false;
  }
  value.percent = percent;
  value.amount = percent ? whole * 10000 + fraction : whole;
  if (percent && value.amount > 100 * 10000) {
    problem = "'" + part + "' is more than 100%";
    return false;
  }
  return true;
}

bool readValues(const std::string& text, RegionValue values[4], std::string& problem) {
  std::size_t begin = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = text.find(',', begin);
    const bool last = i == 3;
    // The first three values need a comma after them and the fourth must have none, so three
    // values and five are both refused here.
    if (last != (comma == std::string::npos)) {
      problem = "expected four values X,Y,W,H";
      return false;
    }
    const std::size_t end = last ? text.size() : comma;
    if (!readValue(text, begin, end, values[i], problem)) return false;
    begin = end + 1;
  }
  return true;
}

int64_t pixelsOf(const RegionValue& value, int32_t side) {
  // 12.5% of a side of 1920 is 125000 x 1920 / 1000000 = 240. The product is formed in 64 bits
  // because it would not fit in 32.
  return value.percent ? value.amount * side / (100 * 10000) : value.amount;
}

}  // namespace

bool regionTextValid(const std::string& text, std::string& problem) {
  RegionValue values[4];
  return readValues(text, values, problem);
}

bool resolveRegion(const std::string& text, int32_t width, int32_t height, Rect& rect, std::string& problem) {
  RegionValue values[4];
  if (!readValues(text, values, problem)) return false;
  const int64_t x = pixelsOf(values[0], width), y = pixelsOf(values[1], height);
  const int64_t w = pixelsOf(values[2], width), h = pixelsOf(values[3], height);
  const std::string frame = std::to_string(width) + "x" + std::to_string(height);
  if (w <= 0 || h <= 0) {
    problem = "a rectangle of " + std::to_string(w) + "x" + std::to_string(h) + " pixels has no area";
    return false;
  }
  if (x + w > width || y + h > height) {
    problem = "pixels " + std::to_string(x) + "," + std::to_string(y) + " to " + std::to_string(x + w) + "," +
              std::to_string(y + h) + " reach outside the " + frame + " frame";
    return false;
  }
  // The narrowing loses nothing: the parser takes no minus sign, and the checks above keep both
  // far edges within the 32-bit frame size.
  rect = Rect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return true;
}
