// The change score of every frame of a run and what the filter decided on
// it, for tuning --noise: a CSV table (--scores) and an SVG plot of the score
// over time with the +noise and -noise lines and the decided subtitles
// shaded (--plot). Portable: no FFmpeg, so that the writers are unit-tested.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "args/options.h"
#include "settings/instance.h"

// What happened on a frame, in the filter's terms. A subtitle is decided on
// the frame that saw it gone: that frame's event says how it was stored
// instead of "disappear".
enum class ScoreEvent : uint8_t {
  none,       // the score lies within -noise .. +noise
  appear,     // above +noise: something appeared, a subtitle may start here
  disappear,  // below -noise, but nothing was on screen long enough to be a subtitle
  written,    // below -noise: the subtitle on screen until the frame before was written
  empty,      // the same, written without a single lettering pixel (no player shows it)
  unstored,   // the same, found but not stored (too large for a subpicture, or a write failed)
};

// The word of the CSV's event column; empty for none.
const char* scoreEventName(ScoreEvent event);

// The decision the filter takes on a score: above +noise an appearance,
// below -noise a disappearance, else nothing.
ScoreEvent eventOfScore(int32_t score, int32_t noise);

struct FrameScore {
  int32_t frame;   // in the numbering of the output files (source or output frame)
  int32_t timeMs;  // the same frame's time
  int32_t score;   // the change score against the frame before, per mille
  ScoreEvent event;
};

// A decided subtitle as the plot shades it.
struct ScoredSubtitle {
  int32_t startFrame, endFrame;  // on screen from startFrame to endFrame inclusive
  int32_t startMs, endMs;        // endMs: the time of the frame that saw it gone
  ScoreEvent how;                // written, empty or unstored
};

// Collects the scores of a run from the instance after each call of the run
// callback. It reads the filter's own counters (stored, not stored, stored
// without lettering) and its last appearance or disappearance, so it needs
// no subtitle sink and leaves that to other users.
class ScoreLog {
 public:
  // `instance` is the run's instance after its start callback.
  explicit ScoreLog(const ExtractorInstance& instance);
  // After the run callback on the frame of `state`.
  void record(const ExtractorInstance& instance, const FrameState& state);

  const std::vector<FrameScore>& frames() const { return frames_; }
  const std::vector<ScoredSubtitle>& subtitles() const { return subtitles_; }

 private:
  std::vector<FrameScore> frames_;
  std::vector<ScoredSubtitle> subtitles_;
  int32_t stored_, unstored_, unlettered_;
  int32_t startFrame_, startMs_;  // the instance's last appearance or disappearance
  bool decides_;  // false in the post-processing preview, which decides nothing
};

// The CSV table: a header line "frame,time,score,event", then one line per
// frame, the time in seconds with three decimals; LF line ends.
std::string scoresCsv(const std::vector<FrameScore>& frames);

// The plot as a standalone SVG document. `title` names the video; `noise`
// is the run's noise threshold.
std::string scoresSvg(const std::vector<FrameScore>& frames, const std::vector<ScoredSubtitle>& subtitles,
                      int32_t noise, const std::string& title);

// At most this many points make the score's line: beyond four points a
// pixel column, each column is drawn by its first and last frame and its
// lowest and highest score.
int plotPointLimit();

// "m:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string clockText(int64_t ms);

// Writes `text` to `path` whole or throws CliError naming the file and the
// system's reason; a file that could not be written whole is removed.
void writeWholeFile(const std::string& path, const std::string& text);

// The files --scores and --plot ask for; a name is empty when not asked for.
struct ScoreFiles {
  std::string csv, svg;
  std::vector<std::string> names() const;
};

// Names the files of `options` as given, or BASE-scores.csv and
// BASE-scores.svg after the output base path.
ScoreFiles scoreFilesOf(const CliOptions& options, const std::string& base);

// Writes the files of `files` from `log`, the plot titled with the last part
// of `input`. Returns the line that names them for the user; throws CliError
// when a file cannot be written whole.
std::string writeScoreFiles(const ScoreFiles& files, const ScoreLog& log, int32_t noise, const std::string& input);
