// A change-score plot as an XML reader sees it: python3's xml.etree parses
// the file (svg_summary.py) and the facts the tests check come back here.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"

namespace lumire_test {

struct SvgShade {
  std::string kind;  // written, empty or unstored
  double x = 0, width = 0;
  long long startMs = 0, endMs = 0;
};

struct SvgSummary {
  bool parsed = false;
  std::string report;  // what the reader printed, for failure messages
  std::string title;
  double areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
  int yMax = 0;
  double noisePlusY = 0, noiseMinusY = 0;
  std::size_t points = 0;
  double lowestY = 0, highestY = 0;
  std::vector<std::pair<double, double>> pointList;
  std::vector<std::pair<long long, double>> ticks;  // ms, x
  std::vector<SvgShade> shades;

  // Where a time and a score lie in the plot area, from the area and the
  // axis as the document states them.
  double xOf(long long ms, long long firstMs, long long lastMs) const {
    return areaX + static_cast<double>(ms - firstMs) * areaWidth / static_cast<double>(lastMs - firstMs);
  }
  double yOf(double score) const { return areaY + areaHeight / 2 - score * areaHeight / 2 / yMax; }
};

inline SvgSummary readSvg(const std::string& file, const std::string& directory) {
  SvgSummary s;
  const ProgramResult r =
      runProgram({"python3", std::string(LUMIRE_SOURCE_DIR) + "/tests/cli/svg_summary.py", file}, directory);
  s.report = r.out + r.err;
  s.parsed = r.status == 0;
  if (!s.parsed) return s;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "title") {
      s.title = line.substr(6);
    } else if (key == "area") {
      in >> s.areaX >> s.areaY >> s.areaWidth >> s.areaHeight;
    } else if (key == "ymax") {
      in >> s.yMax;
    } else if (key == "noise") {
      in >> s.noisePlusY >> s.noiseMinusY;
    } else if (key == "points") {
      in >> s.points >> s.lowestY >> s.highestY;
    } else if (key == "point") {
      double x, y;
      in >> x >> y;
      s.pointList.emplace_back(x, y);
    } else if (key == "tick") {
      long long ms;
      double x;
      in >> ms >> x;
      s.ticks.emplace_back(ms, x);
    } else if (key == "subtitle") {
      SvgShade shade;
      in >> shade.kind >> shade.x >> shade.width >> shade.startMs >> shade.endMs;
      s.shades.push_back(shade);
    }
  }
  return s;
}

}  // namespace lumire_test
