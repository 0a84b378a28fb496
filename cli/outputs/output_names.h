// The names of a run's files: the input (a path, or "-" for standard input),
// the output base made of -o and the input, the names the run may write
// after that base, and the refusal of a run whose outputs would write over
// one of its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_names.h"

// The suffixes of the program's own outputs, beside the filter's
// (kIndexSuffix, kSubSuffix, kFrameListSuffix): the text subtitles, the
// proofreading page, the change scores and their plot, the preview pictures.
constexpr const char* kSrtSuffix = ".srt";
constexpr const char* kVttSuffix = ".vtt";
constexpr const char* kAssSuffix = ".ass";
constexpr const char* kPageSuffix = ".html";
constexpr const char* kScoresSuffix = "-scores.csv";
constexpr const char* kPlotSuffix = "-scores.svg";
constexpr const char* kKeyedPreviewSuffix = "-keyed.png";
constexpr const char* kClassifiedPreviewSuffix = "-classified.png";

// Every suffix a run may append to the output base, but the bitmaps'
// "-N.bmp": the VobSub pair, the frame list, the text subtitles, the
// proofreading page and its picture folder, the scores and their plot, and
// the preview pictures. The one list of them: the refusal below, the
// staging of a batch and the dropping of an extension given to -o read it.
const std::vector<std::string>& outputSuffixes();

// The suffix of the proofreading page's picture folder, the one output that
// is a directory.
constexpr const char* kReviewFolderSuffix = "-review";

// Whether INPUT is "-", standard input.
bool isStandardInput(const std::string& input);
// The name FFmpeg opens for INPUT: "pipe:0" for "-", else INPUT itself.
std::string decoderInput(const std::string& input);

// INPUT without its extension (only the last component's last dot counts;
// a leading dot names a hidden file and is no extension).
std::string defaultOutputBase(const std::string& input);

// The output base of a run from the base given by -o (empty when none) and
// INPUT:
// - none given: INPUT without its extension; for standard input there is
//   none, and that is a bad command line;
// - a directory (a trailing slash, or one that exists): INPUT's name
//   without its extension, inside it;
// - else the given base less one known output suffix, so that -o film.idx
//   writes film.idx and film.sub.
// Throws CliError (kExitUsage) when no base can be made.
std::string outputBase(const std::string& given, const std::string& input);

// The number N when `name` (a file name without directory) is
// `baseName` + "-N.bmp" with N written as the filter writes a bitmap's
// number: decimal, no sign, no leading zero.
bool bitmapNumber(const std::string& name, const std::string& baseName, int32_t& number);

// The numbers of the bitmaps BASE-N.bmp now in the directory of `base`, in
// increasing order.
std::vector<int32_t> existingBitmaps(const std::string& base);

// One input of a run and the base of its outputs.
struct RunFiles {
  std::string input;  // a path, or "-" for standard input
  std::string outputBase;
};

// Throws CliError (kExitUsage) naming both when any output a run may write
// (every suffix of outputSuffixes() and every BASE-N.bmp) of any of `runs`
// is the same file as any input of `runs`: the same device and inode, so
// that another spelling, a symbolic link or a hard link is found too, and
// standard input when it is redirected from a file. Opens no file.
void refuseOutputsOverInputs(const std::vector<RunFiles>& runs);
