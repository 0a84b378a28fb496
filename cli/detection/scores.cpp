/*
 * Turns the change scores that the filter leaves in its instance into a CSV table and an SVG plot.
 * A ScoreLog is fed after each run callback and compares the instance's counters with those it
 * kept from the frame before, which tells it what was decided on this frame. writeScoreFiles then
 * hands the collected frames and subtitles to scoresCsv and scoresSvg and writes each text with
 * writeWholeFile. Within the plot a single Axes value maps time and score to pixels, so that
 * shading, grids, noise lines and score line agree.
 */
#include "detection/scores.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/cli_error.h"
#include "outputs/output_files.h"
#include "outputs/output_names.h"

// These words go unescaped into the CSV's last column and into the SVG as class names, so they
// must stay free of commas, quotes and markup.
const char* scoreEventName(ScoreEvent event) {
  switch (event) {
    case ScoreEvent::none:
      return "";
    case ScoreEvent::appear:
      return "appear";
    case ScoreEvent::disappear:
      return "disappear";
    case ScoreEvent::written:
      return "written";
    case ScoreEvent::empty:
      return "empty";
    case ScoreEvent::unstored:
      return "unstored";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new event lacks its word.
  return "";
}

ScoreEvent eventOfScore(int32_t score, int32_t noise) {
  // In 64 bits, as the filter compares: -noise of the lowest noise overflows.
  const int64_t n = noise;
  // Both comparisons are strict: with a noise of 100 a score of 100 or -100 is still none, 101 is
  // appear and -101 is disappear.
  if (score < -n) return ScoreEvent::disappear;
  if (score > n) return ScoreEvent::appear;
  return ScoreEvent::none;
}

// Keeps the counters as they stand now, so the first record sees only what the first frame
// changed, even if they do not start at zero.
ScoreLog::ScoreLog(const ExtractorInstance& instance)
    : stored_(instance.storedCount),
      unstored_(instance.unstoredCount),
      unlettered_(instance.unletteredCount),
      startFrame_(instance.startFrame),
      startMs_(instance.startTimeMs),
      decides_(!(instance.showPostProcessing != 0 && instance.vobSubOutput != 0)) {}

// Call it once after every run callback: a decision shows only as a counter that differs from the
// last call, so two subtitles between calls would be logged as one.
void ScoreLog::record(const ExtractorInstance& instance, const FrameState& state) {
  const NumberedFrame numbered = numberedFrame(instance, state);
  const int32_t frame = numbered.frame, timeMs = numbered.timeMs;
  const int32_t score = instance.lastChangeScore;

  ScoreEvent event = decides_ ? eventOfScore(score, instance.noiseThreshold) : ScoreEvent::none;
  ScoreEvent decided = ScoreEvent::none;
  // A changed unstored counter is looked at first and wins over a changed stored counter. When
  // storedCount goes from 3 to 4, the event is empty if unletteredCount moved as well and written
  // if it did not.
  if (instance.unstoredCount != unstored_) {
    decided = ScoreEvent::unstored;
  } else if (instance.storedCount != stored_) {
    decided = instance.unletteredCount != unlettered_ ? ScoreEvent::empty : ScoreEvent::written;
  }
  if (decided != ScoreEvent::none) {
    // The subtitle ran from the last appearance or disappearance to the
    // frame before this one.
    subtitles_.push_back(ScoredSubtitle{startFrame_, frame - 1, startMs_, timeMs, decided});
    event = decided;
  }
  frames_.push_back(FrameScore{frame, timeMs, score, event});
  // Only now may the kept values be replaced: the comparisons and the subtitle's start above need
  // those of the frame before.
  stored_ = instance.storedCount;
  unstored_ = instance.unstoredCount;
  unlettered_ = instance.unletteredCount;
  startFrame_ = instance.startFrame;
  startMs_ = instance.startTimeMs;
}

namespace {

// The sign comes from ms itself and not from the whole seconds, which are 0 for -200 and would
// lose it: -200 gives "-0.200" and -1500 gives "-1.500".
std::string secondsText(int64_t ms) {
  char text[32];
  const int64_t whole = ms / 1000, part = ms % 1000;
  if (ms < 0)
    std::snprintf(text, sizeof text, "-%lld.%03lld", static_cast<long long>(-whole), static_cast<long long>(-part));
  else
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(whole), static_cast<long long>(part));
  return text;
}

// The picture's layout in SVG user units (pixels): the plot area inside
// room for the title and legend above, the time labels below and the score
// labels on the left.
constexpr int kWidth = 1200, kHeight = 440;
// The plot area is 1104 pixels wide and 324 high; kColumns also sets how many points the score's
// line may have.
constexpr int kLeft = 72, kRight = 1176, kTop = 60, kBottom = 384;
constexpr int kColumns = kRight - kLeft;

// The shading and the legend both get the three fills through fillOf, so a colour changed here
// changes in both.
const char* const kWrittenFill = "#9ecae1";
const char* const kEmptyFill = "#fdd49e";
const char* const kUnstoredFill = "#fc9272";
const char* const kScoreStroke = "#08306b";
const char* const kNoiseStroke = "#d62728";
const char* const kGridStroke = "#e0e0e0";

// Works byte by byte. The cast to unsigned char below keeps the bytes of UTF-8 letters, which can
// be negative as plain char, from being taken for control characters.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// One decimal places a point to a tenth of a pixel and keeps the long list of points short.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  // "-0.0" reads oddly in a file that people open.
  if (std::strcmp(text, "-0.0") == 0) return "0.0";
  return text;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `rough`.
int64_t niceStep(double rough) {
  // Tries 1, 2, 5, 10, 20, 50 and so on: a rough step of 30 gives 50. The result is at least 1
  // even for a rough step of 0, so callers can divide by it.
  int64_t power = 1;
  while (true) {
    for (const int64_t m : {1, 2, 5})
      if (static_cast<double>(m * power) >= rough) return m * power;
    power *= 10;
  }
}

// Time ticks a readable distance apart: about ten over the whole run.
int64_t timeStep(int64_t spanMs) {
  // Takes the first step that fits at most ten times by whole division, which makes eleven ticks
  // at most. A run of 95 minutes, 5700000 ms, fits 19 steps of 300000 but only 9 of 600000, so it
  // gets a tick every ten minutes.
  static const int64_t kSteps[] = {1,      2,      5,      10,      20,      50,      100,     200,
                                   500,    1000,   2000,   5000,    10000,   15000,   30000,   60000,
                                   120000, 300000, 600000, 900000,  1800000, 3600000, 7200000, 18000000};
  for (const int64_t step : kSteps)
    if (spanMs / step <= 10) return step;
  return niceStep(static_cast<double>(spanMs) / 10);
}

// The ticks are multiples of the step, so the digits cut off are zeros: with a step of 500,
// "0:01.500" becomes "0:01.5".
std::string timeLabel(int64_t ms, int64_t step) {
  std::string text = clockText(ms);  // m:ss.mmm or h:mm:ss.mmm
  // Drop the fraction digits the step does not need.
  const std::size_t dot = text.rfind('.');
  if (step % 1000 == 0) return text.substr(0, dot);
  if (step % 100 == 0) return text.substr(0, dot + 2);
  if (step % 10 == 0) return text.substr(0, dot + 3);
  return text;
}

// Maps times and scores to SVG coordinates. spanMs and yMax are divisors and must be at least 1,
// which scoresSvg sees to.
struct Axes {
  int64_t t0, spanMs;
  int64_t yMax;
  double x(int64_t ms) const {
    return kLeft + static_cast<double>(ms - t0) * kColumns / static_cast<double>(spanMs);
  }
  // SVG's y grows downward, hence the subtraction: score 0 lies at 222, yMax at the top edge 60
  // and -yMax at the bottom edge 384.
  double y(int64_t score) const {
    const double middle = (kTop + kBottom) / 2.0;
    return middle - static_cast<double>(score) * (kBottom - kTop) / 2.0 / static_cast<double>(yMax);
  }
};

// The frames the score's line goes through: all of them while they fit
// four to a pixel column, else in each column its first and last frame and
// those of its lowest and highest score, in frame order. A one-frame spike so
// still shows at its full height, and the line from one column to the next
// is the true one.
std::vector<std::size_t> linePoints(const std::vector<FrameScore>& frames, const Axes& axes) {
  std::vector<std::size_t> points;
  if (frames.size() <= static_cast<std::size_t>(plotPointLimit())) {
    for (std::size_t i = 0; i < frames.size(); ++i) points.push_back(i);
    return points;
  }
  // Indexes into frames for the column being gathered; they mean nothing while column is -1.
  std::size_t first = 0, low = 0, high = 0, last = 0;
  int64_t column = -1;
  // Sorting the four indexes restores frame order and puts equal ones side by side, so each is
  // added once: first 10, low 14, high 10 and last 17 give 10, 14, 17.
  auto flush = [&] {
    // The first frame also triggers a flush, before any column has been gathered.
    if (column < 0) return;
    std::size_t picked[4] = {first, low, high, last};
    std::sort(picked, picked + 4);
    for (int k = 0; k < 4; ++k)
      if (k == 0 || picked[k] != picked[k - 1]) points.push_back(picked[k]);
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The product needs 64 bits: times 1104, a time of about 33 minutes in milliseconds already
    // exceeds 32 bits.
    int64_t c = (static_cast<int64_t>(frames[i].timeMs) - axes.t0) * kColumns / axes.spanMs;
    // The last frame, at t0 + spanMs, would come out as column 1104, one past the end, and is
    // counted in column 1103.
    c = std::max<int64_t>(0, std::min<int64_t>(kColumns - 1, c));
    // A column is closed as soon as a frame falls in another one, so four points a column is the
    // limit as long as the times do not run backwards.
    if (c != column) {
      flush();
      column = c;
      first = low = high = last = i;
      continue;
    }
    last = i;
    if (frames[i].score < frames[low].score) low = i;
    if (frames[i].score > frames[high].score) high = i;
  }
  // The loop flushes a column only when the next one begins, so the last column is still open
  // here.
  flush();
  return points;
}

// Whatever is neither empty nor unstored counts as written, here, in kindOf and in the legend's
// has array alike.
const char* fillOf(ScoreEvent how) {
  return how == ScoreEvent::empty ? kEmptyFill : how == ScoreEvent::unstored ? kUnstoredFill : kWrittenFill;
}

const char* kindOf(ScoreEvent how) {
  return how == ScoreEvent::empty ? "written without lettering"
         : how == ScoreEvent::unstored ? "not stored"
                                       : "written";
}

}  // namespace

// Four points in each of 1104 columns, 4416 in all; up to that many frames linePoints keeps every
// one.
int plotPointLimit() { return 4 * kColumns; }

// A negative time is formatted as its positive value behind a minus sign. 3723004 gives
// "1:02:03.004" and 59999 gives "0:59.999".
std::string clockText(int64_t ms) {
  if (ms < 0) return "-" + clockText(-ms);
  const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, part = ms % 1000;
  char text[48];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(part));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(minutes),
                  static_cast<long long>(seconds), static_cast<long long>(part));
  return text;
}

// No field needs quoting, as numbers and event words hold no commas. A frame without an event ends
// in a bare comma, as in "12,0.480,35,".
std::string scoresCsv(const std::vector<FrameScore>& frames) {
  std::string text = "frame,time,score,event\n";
  for (const FrameScore& f : frames) {
    text += std::to_string(f.frame);
    text += ',';
    text += secondsText(f.timeMs);
    text += ',';
    text += std::to_string(f.score);
    text += ',';
    text += scoreEventName(f.event);
    text += '\n';
  }
  return text;
}

// Settles the axes first, since everything drawn depends on them, and then appends elements from
// back to front: SVG paints later elements over earlier ones.
std::string scoresSvg(const std::vector<FrameScore>& frames, const std::vector<ScoredSubtitle>& subtitles,
                      int32_t noise, const std::string& title) {
  // These values stay when there are no frames and keep the divisions by spanMs and yMax valid.
  Axes axes{0, 1, 1};
  int64_t maxAbs = 0;
  if (!frames.empty()) {
    int64_t first = frames.front().timeMs, last = frames.front().timeMs;
    for (const FrameScore& f : frames) {
      first = std::min<int64_t>(first, f.timeMs);
      last = std::max<int64_t>(last, f.timeMs);
      // Negated in 64 bits, because the lowest 32-bit score has no positive counterpart in 32
      // bits.
      maxAbs = std::max<int64_t>(maxAbs, f.score < 0 ? -static_cast<int64_t>(f.score) : f.score);
    }
    axes.t0 = first;
    // A single frame, or frames that share one time, would give a span of 0 and a division by
    // zero.
    axes.spanMs = std::max<int64_t>(1, last - first);
  }
  // Room above the noise lines, so that they never lie on the frame.
  const int64_t noiseAbs = noise < 0 ? -static_cast<int64_t>(noise) : noise;
  // With a noise of 200 and a highest score of 130 the limit is 200 + 100 + 1 = 301, the step for
  // a quarter of it is 100, and yMax is rounded up to 400. The added 1 keeps the limit above a
  // noise of 1, whose half rounds to 0.
  const int64_t limit = std::max<int64_t>({maxAbs, noiseAbs + noiseAbs / 2 + 1, 1});
  const int64_t scoreStep = niceStep(static_cast<double>(limit) / 4);
  axes.yMax = (limit + scoreStep - 1) / scoreStep * scoreStep;

  std::string s;
  s.reserve(64 * 1024 + frames.size() / 4);
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
       std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
       "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
  s += "<title>Change score per frame: " + escaped(title) + "</title>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  s += "<text x=\"" + std::to_string(kLeft) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Change score per frame: " +
       escaped(title) + "</text>\n";
  s += "<rect id=\"plot-area\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
       std::to_string(kColumns) + "\" height=\"" + std::to_string(kBottom - kTop) +
       "\" fill=\"none\" stroke=\"#808080\"/>\n";

  // The subtitles first, under the grid and the score.
  s += "<g id=\"subtitles\" stroke=\"none\">\n";
  int index = 0;
  for (const ScoredSubtitle& sub : subtitles) {
    const double x0 = axes.x(sub.startMs), x1 = axes.x(sub.endMs);
    const double width = std::max(1.0, x1 - x0);  // a short subtitle still shows
    s += "<rect class=\"" + std::string(scoreEventName(sub.how)) + "\" x=\"" + number(x0) + "\" y=\"" +
         std::to_string(kTop) + "\" width=\"" + number(width) + "\" height=\"" + std::to_string(kBottom - kTop) +
         "\" fill=\"" + fillOf(sub.how) + "\" fill-opacity=\"0.7\" data-start-ms=\"" + std::to_string(sub.startMs) +
         "\" data-end-ms=\"" + std::to_string(sub.endMs) + "\"><title>subtitle " + std::to_string(++index) + ", " +
         kindOf(sub.how) + ": " + clockText(sub.startMs) + " to " + clockText(sub.endMs) + " (frames " +
         std::to_string(sub.startFrame) + " to " + std::to_string(sub.endFrame) + ")</title></rect>\n";
  }
  s += "</g>\n";

  // Score grid and labels.
  s += "<g id=\"score-axis\" font-size=\"11\" text-anchor=\"end\">\n";
  // yMax is a multiple of scoreStep, so the loop lands exactly on 0, which gets the darker line.
  // The step is at least a quarter of the limit, so there are at most nine lines.
  for (int64_t v = -axes.yMax; v <= axes.yMax; v += scoreStep) {
    const std::string y = number(axes.y(v));
    s += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kRight) + "\" y1=\"" + y + "\" y2=\"" +
         y + "\" stroke=\"" + (v == 0 ? "#909090" : kGridStroke) + "\"/>\n";
    s += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + y + "\" dy=\"4\">" + std::to_string(v) + "</text>\n";
  }
  s += "</g>\n";
  s += "<text transform=\"translate(18 " + std::to_string((kTop + kBottom) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">change score (per mille of the picture)</text>\n";

  // Time grid and labels.
  const int64_t step = timeStep(axes.spanMs);
  s += "<g id=\"time-axis\" font-size=\"11\" text-anchor=\"middle\">\n";
  // The first multiple of the step inside the run: a start of 1300 with a step of 500 gives 1500.
  // Ticks so fall on round times and not on the first frame's.
  const int64_t firstTick = (axes.t0 + step - 1) / step * step;
  for (int64_t t = firstTick; t <= axes.t0 + axes.spanMs; t += step) {
    const std::string x = number(axes.x(t));
    s += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(kTop) + "\" y2=\"" +
         std::to_string(kBottom + 4) + "\" stroke=\"" + kGridStroke + "\"/>\n";
    s += "<text x=\"" + x + "\" y=\"" + std::to_string(kBottom + 18) + "\" data-ms=\"" + std::to_string(t) + "\">" +
         timeLabel(t, step) + "</text>\n";
  }
  s += "</g>\n";
  s += "<text x=\"" + std::to_string((kLeft + kRight) / 2) + "\" y=\"" + std::to_string(kHeight - 20) +
       "\" text-anchor=\"middle\">time (m:ss, as the subtitle files count it)</text>\n";

  // The noise lines: above +noise the filter sees something appear, below
  // -noise something disappear.
  for (const int sign : {1, -1}) {
    const std::string y = number(axes.y(sign * noiseAbs));
    s += "<line id=\"" + std::string(sign > 0 ? "noise-plus" : "noise-minus") + "\" x1=\"" + std::to_string(kLeft) +
         "\" x2=\"" + std::to_string(kRight) + "\" y1=\"" + y + "\" y2=\"" + y + "\" stroke=\"" + kNoiseStroke +
         "\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
  }

  s += "<polyline id=\"score\" fill=\"none\" stroke=\"" + std::string(kScoreStroke) +
       "\" stroke-width=\"0.8\" stroke-linejoin=\"round\" points=\"";
  bool firstPoint = true;
  // Only the frames linePoints picks are drawn; without frames the points attribute stays empty
  // and the text below stands in its place.
  for (const std::size_t i : linePoints(frames, axes)) {
    if (!firstPoint) s += ' ';
    firstPoint = false;
    s += number(axes.x(frames[i].timeMs));
    s += ',';
    s += number(axes.y(frames[i].score));
  }
  s += "\"/>\n";
  if (frames.empty())
    s += "<text x=\"" + std::to_string((kLeft + kRight) / 2) + "\" y=\"" + std::to_string((kTop + kBottom) / 2) +
         "\" text-anchor=\"middle\">no frame was processed</text>\n";

  // The legend, in a row above the plot area: the kinds of subtitle only
  // when the run has some.
  bool has[3] = {false, false, false};
  // Index 0 is written, 1 empty and 2 unstored; kinds and widths below must keep the same order.
  for (const ScoredSubtitle& sub : subtitles)
    has[sub.how == ScoreEvent::empty ? 1 : sub.how == ScoreEvent::unstored ? 2 : 0] = true;
  s += "<g id=\"legend\" font-size=\"12\">\n";
  int x = kLeft;
  const int y = 44;
  s += "<line x1=\"" + std::to_string(x) + "\" x2=\"" + std::to_string(x + 24) + "\" y1=\"" + std::to_string(y - 4) +
       "\" y2=\"" + std::to_string(y - 4) + "\" stroke=\"" + kScoreStroke + "\" stroke-width=\"1.5\"/>\n";
  s += "<text x=\"" + std::to_string(x + 30) + "\" y=\"" + std::to_string(y) + "\">change score</text>\n";
  x += 150;
  s += "<line x1=\"" + std::to_string(x) + "\" x2=\"" + std::to_string(x + 24) + "\" y1=\"" + std::to_string(y - 4) +
       "\" y2=\"" + std::to_string(y - 4) + "\" stroke=\"" + kNoiseStroke + "\" stroke-dasharray=\"6 4\"/>\n";
  s += "<text x=\"" + std::to_string(x + 30) + "\" y=\"" + std::to_string(y) + "\">+noise and -noise (" +
       std::to_string(noiseAbs) + ")</text>\n";
  x += 200;
  const ScoreEvent kinds[3] = {ScoreEvent::written, ScoreEvent::empty, ScoreEvent::unstored};
  // Text cannot be measured here, so each entry has a fixed width that must hold its swatch and
  // label; a longer text in kindOf needs a larger number.
  const int widths[3] = {150, 210, 130};
  for (int k = 0; k < 3; ++k) {
    // Only the empty and unstored entries depend on has; the written entry appears in every plot.
    if (!has[k] && k != 0) continue;
    s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y - 10) + "\" width=\"24\" height=\"12\" fill=\"" +
         fillOf(kinds[k]) + "\" fill-opacity=\"0.7\"/>\n";
    s += "<text x=\"" + std::to_string(x + 30) + "\" y=\"" + std::to_string(y) + "\">subtitle " + kindOf(kinds[k]) +
         "</text>\n";
    x += widths[k];
  }
  s += "</g>\n";
  s += "</svg>\n";
  return s;
}

void writeWholeFile(const std::string& path, const std::string& text) {
  // Opening with "wb" empties an existing file at once, so its old content is gone even if the
  // write fails later. Binary mode keeps the line ends as they are in the text.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw CliError("lumire-extract: " + path + ": cannot create (" + std::strerror(errno) + ")");
  // The error number is kept in a variable because stat and remove below may overwrite errno
  // before the message is built.
  const int error = writeAndClose(file, text);
  if (error != 0) {
    // Only a file of its own goes: a device or a pipe in its place stays.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    throw CliError("lumire-extract: " + path + ": the write failed (" + std::strerror(error) + ")");
  }
}

// The table comes before the plot, the order in which writeScoreFiles writes and names them.
std::vector<std::string> ScoreFiles::names() const {
  std::vector<std::string> list;
  if (!csv.empty()) list.push_back(csv);
  if (!svg.empty()) list.push_back(svg);
  return list;
}

// The switch decides, not the path: a path without its switch leaves the name empty, and a switch
// without a path falls back to the base name plus the suffix.
ScoreFiles scoreFilesOf(const CliOptions& options, const std::string& base) {
  ScoreFiles files;
  if (options.scores) files.csv = options.scoresPath.empty() ? base + kScoresSuffix : options.scoresPath;
  if (options.plot) files.svg = options.plotPath.empty() ? base + kPlotSuffix : options.plotPath;
  return files;
}

// The CSV is written first and stays in place if writing the plot then throws.
std::string writeScoreFiles(const ScoreFiles& files, const ScoreLog& log, int32_t noise, const std::string& input) {
  if (!files.csv.empty()) writeWholeFile(files.csv, scoresCsv(log.frames()));
  if (!files.svg.empty()) {
    // "/videos/a.mkv" gives the title "a.mkv"; an input without a slash is used whole.
    const std::size_t slash = input.find_last_of('/');
    const std::string title = slash == std::string::npos ? input : input.substr(slash + 1);
    writeWholeFile(files.svg, scoresSvg(log.frames(), log.subtitles(), noise, title));
  }
  std::string names;
  for (const std::string& name : files.names()) names += (names.empty() ? "" : ", ") + name;
  return "lumire-extract: change scores of " + std::to_string(log.frames().size()) + " frames: " + names;
}
