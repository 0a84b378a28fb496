/*
 * Turns the entries of a finished run into cues for proofreading, and the corrected cues back into
 * subtitle files. Both directions start from cueOfEntry, and subtitle numbers are indexes into
 * run.entries throughout. The run is only read, so each save starts again from its original
 * values. saveCorrections first has correctedTextCues check and build the cues, then writes the
 * text files, and last rewrites the VobSub pair from the times placedSubtitles works out.
 * placedSubtitles indexes the entries unchecked and so relies on that earlier check.
 */
#include "corrections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/recognise.h"
#include "text/subtitle_writers.h"
#include "vobsub_rewrite.h"
#include "outputs/output_names.h"

namespace {

// As the run's text files join the subtitles of one flicker.
constexpr int32_t kFlickerGapFrames = 2;

// Packs the entry into a DecidedSubtitle so that cueOf can build the cue. The values go in by
// position and must follow that struct's member order.
Cue cueOfEntry(const RunOutcome& run, std::size_t i) {
  const TextEntry& entry = run.entries[i];
  const DecidedSubtitle times{nullptr,          run.width,      run.height,        CropBox{0, 0, 0, 0},
                              entry.startFrame, entry.endFrame, entry.startTimeMs, entry.endTimeMs,
                              true,             0,              0};
  Cue cue = cueOf(times, entry.result);
  // The crops may be fewer than the entries, or absent when the run was not asked to keep them;
  // the box then stays empty.
  if (cue.box.empty() && i < run.crops.size() && !run.crops[i].picture.empty()) {
    // No text, so no box read: the lettering's rectangle inside the crop.
    const ViewerCrop& crop = run.crops[i];
    // The margin is taken off on each side and the edges are inclusive: a crop at x = 100, 300
    // wide, gives 100 + margin to 399 - margin. The min keeps the corner inside the picture, and
    // the max keeps a crop narrower than two margins from giving a right edge left of the left
    // one.
    cue.box.left = std::min(crop.x + kViewerMargin, run.width - 1);
    cue.box.top = std::min(crop.y + kViewerMargin, run.height - 1);
    cue.box.right = std::max(cue.box.left, crop.x + crop.picture.width - 1 - kViewerMargin);
    cue.box.bottom = std::max(cue.box.top, crop.y + crop.picture.height - 1 - kViewerMargin);
    cue.letteringHeight = cue.box.height();
  }
  return cue;
}

// Lines of 92 and 71 give 71. An entry without text gives -1, which callers must not take for a
// low reading; proofCues tests for empty entries first.
int32_t lowestConfidence(const TextEntry& entry) {
  if (entry.empty()) return -1;
  int32_t lowest = 100;
  for (const RecognisedLine& line : entry.result.lines) lowest = std::min(lowest, line.confidence);
  return lowest;
}

// The text goes to a temporary file beside the target, which is then renamed over it, so readers
// find either the old file or the complete new one. On failure the temporary file is removed and
// the old file stays.
bool writeWhole(const std::string& name, const std::string& text, std::string& error) {
  std::string temp = name + ".part-" + std::to_string(::getpid()) + "-XXXXXX";
  // mkstemp replaces the six X's in place, so temp holds the real name afterwards. It creates the
  // file for the owner alone, hence the fchmod that lets others read it.
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    error = name + ": cannot create (" + std::strerror(errno) + ")";
    return false;
  }
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is made before close and unlink, which may change errno. A write that returns
      // 0 sets no errno, so a full disk is given as the reason.
      error = name + ": cannot write (" + std::strerror(n < 0 ? errno : ENOSPC) + ")";
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A write error may only show up at close, so the rename takes place only after a close that
  // succeeded.
  if (::close(fd) != 0 || ::rename(temp.c_str(), name.c_str()) != 0) {
    error = name + ": cannot write (" + std::strerror(errno) + ")";
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// `running` is the last cue with text and `runningAt` its place in `out`, kept as an index because
// push_back may move the elements. An entry without text becomes its own cue but leaves `running`
// alone, so the same text on both sides of it can still be joined.
std::vector<ProofCue> proofCues(const RunOutcome& run, int32_t minConfidence) {
  std::vector<ProofCue> out;
  Cue running;
  std::size_t runningAt = 0;
  bool haveRunning = false;
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    const TextEntry& entry = run.entries[i];
    const Cue cue = cueOfEntry(run, i);
    const int32_t lowest = lowestConfidence(entry);
    if (!entry.empty() && haveRunning) {
      // The run's own join: what mergeFlicker makes one cue of.
      const std::vector<Cue> joined = mergeFlicker({running, cue}, kFlickerGapFrames);
      if (joined.size() == 1) {
        // The joined cue replaces the running one, so the gap to the next subtitle is measured
        // from the extended end.
        running = joined.front();
        ProofCue& proof = out[runningAt];
        proof.subtitles.push_back(static_cast<int32_t>(i));
        proof.endFrame = running.endFrame;
        proof.endMs = running.endMs;
        proof.box = running.box;
        proof.confidence = std::min(proof.confidence, lowest);
        proof.lowConfidence = proof.lowConfidence || lowest < minConfidence;
        continue;
      }
    }
    ProofCue proof;
    proof.subtitles.push_back(static_cast<int32_t>(i));
    proof.startFrame = cue.startFrame;
    proof.endFrame = cue.endFrame;
    proof.startMs = cue.startMs;
    proof.endMs = cue.endMs;
    proof.lines = cue.lines;
    proof.confidence = lowest;
    proof.lowConfidence = !entry.empty() && lowest < minConfidence;
    proof.top = isTopCue(cue);
    proof.box = cue.box;
    out.push_back(proof);
    if (!entry.empty()) {
      running = cue;
      runningAt = out.size() - 1;
      haveRunning = true;
    }
  }
  return out;
}

int64_t frameStartMs(const RunOutcome& run, int64_t frame) {
  const int64_t at = frame - run.frameOffset;
  const int64_t count = static_cast<int64_t>(run.frameMs.size());
  // Without recorded times the frame number is multiplied out from zero: frame 25 at 40000
  // microseconds starts at 1000 ms.
  if (count == 0) return run.microsecondsPerFrame > 0 ? frame * run.microsecondsPerFrame / 1000 : 0;
  if (at < 0) return run.frameMs.front();
  if (at < count) return run.frameMs[static_cast<std::size_t>(at)];
  // Each frame past the last adds one duration in whole milliseconds. With 100 times recorded and
  // 40000 microseconds a frame, at = 100 gives the last time plus 40 ms.
  return run.frameMs.back() + (at - count + 1) * (run.microsecondsPerFrame / 1000);
}

// Messages number the cues from 1. On failure `out` may already hold the cues before the bad one,
// so it must not be used.
bool correctedTextCues(const RunOutcome& run, const std::vector<CorrectedCue>& cues, std::vector<Cue>& out,
                       std::string& error) {
  out.clear();
  for (std::size_t k = 0; k < cues.size(); ++k) {
    const CorrectedCue& c = cues[k];
    if (c.subtitles.empty()) {
      error = "cue " + std::to_string(k + 1) + " names no subtitle of the run";
      return false;
    }
    for (const int32_t s : c.subtitles) {
      if (s < 0 || static_cast<std::size_t>(s) >= run.entries.size()) {
        error = "cue " + std::to_string(k + 1) + " names subtitle " + std::to_string(s) + ", which the run has not";
        return false;
      }
    }
    // Frames are inclusive at both ends, so equal start and end is a valid cue of one frame.
    if (c.endFrame < c.startFrame || c.startFrame < 0) {
      error = "cue " + std::to_string(k + 1) + " ends at frame " + std::to_string(c.endFrame) + ", before it starts at " +
              std::to_string(c.startFrame);
      return false;
    }
    // The first subtitle is the first one listed, not the lowest number. The others only widen the
    // box and fill in what it lacks.
    Cue cue = cueOfEntry(run, static_cast<std::size_t>(c.subtitles.front()));
    for (std::size_t j = 1; j < c.subtitles.size(); ++j) {
      const Cue other = cueOfEntry(run, static_cast<std::size_t>(c.subtitles[j]));
      if (cue.box.empty()) {
        cue.box = other.box;
      } else if (!other.box.empty()) {
        cue.box.left = std::min(cue.box.left, other.box.left);
        cue.box.top = std::min(cue.box.top, other.box.top);
        cue.box.right = std::max(cue.box.right, other.box.right);
        cue.box.bottom = std::max(cue.box.bottom, other.box.bottom);
      }
      cue.confidence = std::max(cue.confidence, other.confidence);
      if (cue.letteringHeight == 0) cue.letteringHeight = other.letteringHeight;
    }
    cue.startFrame = c.startFrame;
    cue.endFrame = c.endFrame;
    cue.startMs = frameStartMs(run, c.startFrame);
    // The cue lasts to the start of the frame after its last one: frames 10 to 19 end where frame
    // 20 starts. Widening first keeps the + 1 from overflowing.
    cue.endMs = frameStartMs(run, int64_t{c.endFrame} + 1);
    // Frames left where the run had them keep the run's own times.
    for (const int32_t s : c.subtitles) {
      const TextEntry& entry = run.entries[static_cast<std::size_t>(s)];
      // Each end is matched on its own. For subtitles at frames 100-150 and 152-200, a cue of
      // 100-200 takes its start time from the first and its end time from the second.
      if (entry.startFrame == c.startFrame) cue.startMs = entry.startTimeMs;
      if (entry.endFrame == c.endFrame) cue.endMs = entry.endTimeMs;
    }
    cue.lines.clear();
    for (const CueLine& line : c.lines) {
      CueLine clean = line;
      // A CueLine is one line of the output, and a stray break could end a cue early in SRT or
      // WebVTT. The characters are dropped, not replaced by spaces.
      clean.text.erase(std::remove_if(clean.text.begin(), clean.text.end(),
                                      [](char ch) { return ch == '\r' || ch == '\n' || ch == '\0'; }),
                       clean.text.end());
      if (!clean.text.empty()) cue.lines.push_back(clean);
    }
    // A cue left without lines is still added, so that out[k] belongs to cues[k], as
    // placedSubtitles expects.
    out.push_back(cue);
  }
  return true;
}

std::vector<PlacedSubtitle> placedSubtitles(const RunOutcome& run, const std::vector<Cue>& textCues,
                                            const std::vector<CorrectedCue>& cues) {
  std::vector<PlacedSubtitle> placed;
  for (std::size_t k = 0; k < cues.size() && k < textCues.size(); ++k) {
    // Sorted, so that first and last below go by subtitle number, and without duplicates, so that
    // no unit is placed twice in a cue.
    std::vector<int32_t> subtitles = cues[k].subtitles;
    std::sort(subtitles.begin(), subtitles.end());
    subtitles.erase(std::unique(subtitles.begin(), subtitles.end()), subtitles.end());
    const Cue& cue = textCues[k];
    for (std::size_t j = 0; j < subtitles.size(); ++j) {
      const TextEntry& entry = run.entries[static_cast<std::size_t>(subtitles[j])];
      PlacedSubtitle p;
      p.subtitle = subtitles[j];
      // For a cue of 1000-5000 ms, subtitles at 900-2000 and 2100-4800 become 1000-2000 and
      // 2100-5000.
      p.startMs = j == 0 ? cue.startMs : std::max<int64_t>(entry.startTimeMs, cue.startMs);
      p.endMs = j + 1 == subtitles.size() ? cue.endMs : std::min<int64_t>(entry.endTimeMs, cue.endMs);
      // Clipping can leave nothing: if the cue now starts at 3000, a first subtitle ending at 2000
      // is dropped.
      if (p.endMs > p.startMs) placed.push_back(p);
    }
  }
  return placed;
}

// The files are replaced one after another, so after a failure `written` names those that already
// have the new text.
bool saveCorrections(const RunOutcome& run, const std::vector<CorrectedCue>& cues, std::vector<std::string>& written,
                     std::string& error) {
  written.clear();
  std::vector<Cue> textCues;
  if (!correctedTextCues(run, cues, textCues, error)) return false;
  // The VobSub units are read before anything is written: a pair that
  // cannot be read leaves every file as it was.
  const bool pictures = run.pictureFiles && run.vobSub && exists(run.base + kIndexSuffix) && exists(run.base + kSubSuffix);
  std::vector<StoredUnit> units;
  // If either file of the pair is gone, only the text files are written and the call can still
  // succeed.
  if (pictures) {
    if (!readVobSub(run.base, units, error)) return false;
    // Subtitle numbers serve as indexes into the units, so a differing count would put the times
    // on the wrong pictures.
    if (units.size() != run.entries.size()) {
      error = run.base + ".idx: holds " + std::to_string(units.size()) + " subtitles where the run stored " +
              std::to_string(run.entries.size()) + "; it was changed since";
      return false;
    }
  }
  std::string srt, vtt, ass;
  writeSrt(textCues, srt);
  writeWebVtt(textCues, vtt);
  writeAss(textCues, run.width, run.height, ass);
  for (const auto& file : {std::make_pair(std::string(kSrtSuffix), &srt), std::make_pair(std::string(kVttSuffix), &vtt),
                           std::make_pair(std::string(kAssSuffix), &ass)}) {
    if (!writeWhole(run.base + file.first, *file.second, error)) return false;
    written.push_back(run.base + file.first);
  }
  if (pictures) {
    std::vector<PlacedUnit> placed;
    for (const PlacedSubtitle& p : placedSubtitles(run, textCues, cues))
      placed.push_back({static_cast<std::size_t>(p.subtitle), p.startMs, p.endMs});
    VobSubLayout layout;
    layout.width = run.width;
    layout.height = run.height;
    layout.letteringColour = run.letteringColour;
    layout.clockedPacks = run.clockedPacks;
    if (!rewriteVobSub(run.base, units, placed, layout, error)) return false;
    written.push_back(run.base + kIndexSuffix);
    written.push_back(run.base + kSubSuffix);
  }
  return true;
}
