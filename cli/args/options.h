// The command line of lumire-extract. The filter's setting table
// (settings/setting_table.h) gives the options of the settings, with the
// program's own options around them: one table for every option's spelling,
// its parsing, its default and its line of --help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/instance.h"
#include "settings/setting_table.h"

// A place in the video, given as a source frame number or as a time from the
// first frame of the stream.
struct FramePosition {
  bool given = false;
  bool isTime = false;
  int64_t frame = 0;
  int64_t timeMs = 0;
};

enum class CliAction { run, help, version, printConfig, serve };

// The text subtitle files of --format, read from the subtitles by OCR.
struct TextFormats {
  bool srt = false;
  bool vtt = false;
  bool ass = false;
  bool any() const { return srt || vtt || ass; }
};

// Lines the engine reads with a confidence below this are counted and
// flagged. Measured on the accuracy videos (bench/accuracy/confidence over
// the hand-mode run, subtitles the detection cut or merged left out): of
// 201 lines read, 141 right and 60 wrong, a threshold of 75 flags 47 of the
// wrong lines and 3 of the right ones. Lower flags fewer wrong lines for
// hardly fewer right ones (70: 44 and 2; 50: 39 and 1); higher flags no
// more wrong lines up to 85 (47 and 4) and then mostly right ones (95: 60
// and 53): the wrong lines read at 85 and above mostly differ by a letter
// or a mark in a line the engine is otherwise sure of ("tt" for "it", ","
// for ".", a capital S for s), which its confidence does not show.
constexpr int32_t kDefaultMinConfidence = 75;

// Which detection decides the subtitles: the stroke tracker of our own, with
// settings from the scan of the video, or the plug-in's own detection.
enum class Detector { strokes, filter };

// Which OCR engine reads the text outputs: by the language (automatic), or
// the one the user names.
enum class OcrEngineChoice { automatic, ppocr, tesseract };

// The engine --ocr-engine auto reads a language with ('+'-joined codes), as
// measured on the accuracy videos (README, Accuracy): PP-OCR for Chinese,
// Simplified and Traditional (and Chinese with English); Tesseract for every
// other language. Whether PP-OCR is installed is the caller's to weigh
// (resolveOcrEngine, cli/text_outputs.h).
OcrEngineChoice automaticEngine(const std::string& lang);

struct CliOptions {
  CliAction action = CliAction::run;
  // Every INPUT of the command line, in order: files, directories, "-".
  std::vector<std::string> inputs;
  // The filter's settings, in a record of the filter's own type so that the
  // filter's Config and script-string functions read and write it. Only the
  // settings are meaningful; the run-state fields stay cleared.
  FilterSettings settings;
  FramePosition start;    // first frame processed (inclusive)
  FramePosition end;      // first frame no longer processed
  FramePosition preview;  // the one frame of --preview
  // --scores and --plot: the change score of every frame as a CSV table and
  // as an SVG plot. An empty name stands for BASE-scores.csv / .svg.
  bool scores = false;
  std::string scoresPath;
  bool plot = false;
  std::string plotPath;
  bool quiet = false;
  int stream = -1;        // the stream of the file to read, -1: the one FFmpeg picks
  bool seek = true;       // seek towards --start and --preview where the numbering stays exact
  bool autorotate = true; // turn pictures upright by the stream's display rotation
  // Every pool of threads of a run holds at most this many (decoder,
  // conversion bands, keying bands); 0 = as many as the machine has.
  int threads = 0;
  bool skipExisting = false;  // inputs whose outputs are all there are skipped
  std::string report;         // the JSON report's file, "-" for stdout, empty for none
  // Warnings of the command line, for the program to show before it acts:
  // one per setting a --config line set outside its dialog range (and no
  // later option replaced).
  std::vector<std::string> warnings;
  // --format: the picture form (settings.vobSubOutput) when pictureFiles,
  // and the text files.
  bool formatGiven = false;
  bool pictureFiles = true;
  TextFormats text;
  // The OCR engine's language codes, '+'-joined; empty: found from the
  // first subtitles (the script they are written in).
  std::string lang;
  OcrEngineChoice ocrEngine = OcrEngineChoice::automatic;
  int32_t minConfidence = kDefaultMinConfidence;
  int ocrThreads = 0;  // OCR workers, 0 = one
  Detector detector = Detector::strokes;
  bool detectorGiven = false;
  bool configGiven = false;
  // --region and --exclude as given (checked text; the pixels need the frame
  // size). No region, or "auto", leaves the bands to the scan.
  std::vector<std::string> regions;
  std::vector<std::string> excludes;
  // Every --key in order (the filter's settings hold the last), each with
  // the --level given after it, if any, and its polarity when written
  // R,G,B/dark or R,G,B/light (R,G,B/shadow: light lettering with a drop
  // shadow and no outline). A --level before the first --key holds for
  // every key without one of its own.
  struct GivenKey {
    int32_t red = 255, green = 255, blue = 255;
    int polarity = -1;    // -1: not given, 0: light lettering, 1: dark lettering
    int dropShadow = -1;  // -1: not given, 0: an outline, 1: a drop shadow alone
    bool levelGiven = false;
    int32_t level = 0;
  };
  std::vector<GivenKey> keys;
  bool levelForEveryKey = false;  // a --level came before any --key
  int32_t everyKeyLevel = 0;      // the last such --level
  // The long names of the setting options given, so that the scan leaves
  // those settings as the user gave them.
  std::vector<std::string> givenSettings;
  bool gave(const char* setting) const;
  // --review: the proofreading page BASE.html and its pictures in
  // BASE-review/, beside the text files.
  bool review = false;
  // --serve [DIR] and --port N: the local web page for the videos under DIR
  // (empty: the working directory) on the loopback address; port 0 takes a
  // free one.
  std::string serveDirectory;
  int port = 0;
};

// The filter's settings at their defaults, as the filter's init callback
// sets them, with an empty output path.
FilterSettings defaultSettings();

// Sets the output base path of `settings`; a path longer than the filter's
// 1023 characters is a bad command line (CliError, kExitUsage).
void setOutputBase(FilterSettings& settings, const std::string& base);

// Reads argv[1..argc-1] in order: a later option overrides an earlier one,
// so options after --config override the line's values. Throws CliError
// (exit status kExitUsage) naming the option and the value at fault. A
// setting's option refuses a value outside the setting's dialog range; a
// --config script line is taken as the filter takes it, with a warning.
// --config also takes the whole fragment --print-config prints (shell words
// of the options that are settings), so that
//   lumire-extract --config "$(lumire-extract --print-config ...)" INPUT
// restores every setting.
CliOptions parseCommandLine(int argc, const char* const* argv);

// What --print-config prints: the settings as options that give them back,
// quoted for a POSIX shell, on one line with its line feed. `settings` are
// the ones the run would use (output base included). For the filter's
// detection: the outputs (-f, when there is text), then --config with the
// host's script line, whose output form comes after -f and so stays as the
// line holds it, then the settings the line does not hold where they differ
// from their defaults (--key), then the program's own settings.
std::string configFragment(const CliOptions& options, const FilterSettings& settings);

// A command line that runs INPUT again the same way into `base`:
// "lumire-extract", configFragment's options (but its -o), the options that
// change what the run writes (--review, --lang, --min-confidence, --stream,
// --no-seek, --no-autorotate, --scores, --plot), the range, -o BASE and the
// input, quoted for a POSIX shell.
std::string reproducingCommandLine(const CliOptions& options, const FilterSettings& settings,
                                   const std::string& base, const std::string& input);


// Warnings for a run whose subpictures are classified (the VobSub form and
// the preview): a key colour with a channel below the font threshold is
// never lettering, one whose R+G+B stays below three times the antialias
// threshold never antialiasing, as the filter classifies keyed pixels. Each
// names the channels and the threshold value that would let that colour pass.
std::vector<std::string> keyColourWarnings(const FilterSettings& settings);

// The text of --help, built from the option table.
std::string helpText();
std::string versionText();

// Strict readers: the whole text must be the value. Integers are read by the
// setting table's parseInt32, shared with the script line.
// A frame number (digits only) or a time: [[hh:]mm:]ss[.fraction], or a
// number with a fraction, in seconds. Fractions below a millisecond are cut.
bool parsePosition(const char* text, FramePosition& position);
// Exactly `count` signed 32-bit integers separated by commas, into
// values[0..count-1]; nothing is written unless all of them are read.
bool parseIntegerList(const char* text, int count, int32_t* values);
// "R,G,B": three signed 32-bit integers.
bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue);
