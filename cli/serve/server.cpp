/*
 * Serves the page and its JSON interface, and holds the state of the one run that may be going on.
 * A request first passes PageServer::allowed; its handler then turns the given name into a path
 * under the root and calls the job functions. run starts a thread whose hooks feed the numbers
 * status reports, and whose outcome, once put in finished_, feeds cues, picture and save. mutex_
 * guards the video and reader maps, the run's state and finished_. runServe binds the sockets
 * before it sets the port and the routes, and it stops the run after the listeners have ended.
 */
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "assets.h"
#include "process/cli_error.h"
#include "corrections.h"
#include "media/frame_reader.h"
#include "job.h"
#include "media/png_writer.h"
#include "text/review_entries.h"
#include "serve.h"
#include "serve_paths.h"
#include "process/signals.h"
#include "token.h"
#include "text/utf8.h"

using json = nlohmann::json;

namespace {

// Threads that answer requests: a few slow clients (a stalled connection
// holds one until its read times out, an idle kept-alive one until its
// keep-alive time ends) leave the others free.
constexpr int kRequestThreads = 32;
// A request's bytes that do not come within this long end it.
constexpr int kReadTimeoutSeconds = 2;
constexpr int kKeepAliveSeconds = 2;
// The largest request body: the corrections of a long film's cues.
constexpr std::size_t kLargestBody = 32 * 1024 * 1024;

// Three bytes form 24 bits, cut into four 6-bit indexes into the letters. Bytes missing at the end
// count as 0 and their letters become =: the single byte "M" (77) gives indexes 19 and 16, so
// "TQ==".
std::string base64(const std::string& bytes) {
  static const char* const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = static_cast<unsigned char>(bytes[i]);
    const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const uint32_t n = (a << 16) | (b << 8) | c;
    out += letters[(n >> 18) & 63];
    out += letters[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? letters[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? letters[n & 63] : '=';
  }
  return out;
}

// Text that may reach the page as JSON: bytes that are no UTF-8 become U+FFFD.
std::string utf8(const std::string& text) { return validUtf8(text); }

// By default dump throws on a string that is not UTF-8; with the replace handler it writes U+FFFD
// instead, so a stray byte cannot turn an answer into an error.
void sendJson(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Error texts made for the terminal start with the program's name, which is cut here:
// "lumire-extract: --preview: x" reaches the page as "--preview: x". The rfind from position 0
// matches only at the start.
void sendError(httplib::Response& res, int status, const std::string& message) {
  std::string text = message;
  const std::string prefix = "lumire-extract: ";
  if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
  sendJson(res, json{{"error", utf8(text)}}, status);
}

void sendPng(httplib::Response& res, const std::string& png) { res.set_content(png, "image/png"); }

// A missing, empty or partly numeric value gives the fallback: "12" is 12, but "12x" is the
// fallback. strtoll clamps a number too large for it to its limit.
int64_t integerParam(const httplib::Request& req, const char* name, int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return fallback;
  return value;
}

// A frame reader of one video, used by one request at a time.
struct ReaderSlot {
  // Held from the seek to the finished picture, because another request's seek would move the
  // reader in between.
  std::mutex mutex;
  // Null until the first frame of the video is asked for.
  std::unique_ptr<FrameReader> reader;
};

// What the page knows of one video.
struct VideoEntry {
  // Size and modification time together tell whether the file is still the one that was probed;
  // entryOf makes a new entry when either differs.
  int64_t bytes = -1;
  int64_t mtime = -1;
  bool video = false;
  // Filled only when `video` is true.
  VideoFacts facts;
  // False until video() has scanned the file; `scan` holds its defaults until then.
  bool scanned = false;
  PageScan scan;
};

// The run of the page, and what came of it.
struct RunState {
  std::string state = "idle";  // idle, running, done, stopped, failed
  std::string name;            // the video, relative to the directory
  std::string runId;
  // What the exception said that ended the run; empty when none was thrown.
  std::string message;
  std::string settingsFound;
  std::string commandLine;
  int64_t totalFrames = 0;
  std::chrono::steady_clock::time_point begin;
  // Set when the run ends; while it goes on, status counts from `begin` instead.
  double seconds = 0;
  int exitStatus = 0;
};

// The outcome of a run, shared by pointer. Handlers copy the pointer under mutex_ and then read
// without that lock, so a newer run can replace finished_ while an answer from the older one is
// still being made.
struct FinishedRun {
  std::string runId;
  std::string name;
  int32_t minConfidence = kDefaultMinConfidence;
  RunOutcome outcome;
  std::vector<ProofCue> cues;
  // Indexed by subtitle like the outcome's entries; an empty string is a picture not made yet.
  std::vector<std::string> cropPngs, pagePngs;  // made on first request
  std::mutex pictures;
};

class PageServer {
 public:
  // The root is kept by reference and must outlive this object; runServe declares it first.
  PageServer(const ServeRoot& root, std::string token) : root_(root), token_(std::move(token)) {}
  // Destroying a std::thread that is still joinable ends the process, so the run is asked to stop
  // and waited for.
  ~PageServer() {
    requestRunStop();
    if (runThread_.joinable()) runThread_.join();
  }

  // Must come before the first request, since allowed compares the port with the Host header.
  void setPort(int port) { port_ = port; }
  void route(httplib::Server& server);
  // Waits until the run has ended. The destructor may follow it without harm, because the thread
  // is no longer joinable then.
  void stopRun() {
    requestRunStop();
    if (runThread_.joinable()) runThread_.join();
  }

 private:
  bool allowed(const httplib::Request& req) const;
  std::string resolved(const httplib::Request& req, httplib::Response& res, const std::string& name) const;
  std::shared_ptr<VideoEntry> entryOf(const std::string& name, const std::string& path);
  std::shared_ptr<ReaderSlot> readerOf(const std::string& path);
  std::vector<std::string> wordsOf(const json& settings) const;

  void index(const httplib::Request& req, httplib::Response& res);
  void videos(const httplib::Request& req, httplib::Response& res);
  void video(const httplib::Request& req, httplib::Response& res);
  void frame(const httplib::Request& req, httplib::Response& res);
  void command(const httplib::Request& req, httplib::Response& res);
  void preview(const httplib::Request& req, httplib::Response& res);
  void run(const httplib::Request& req, httplib::Response& res);
  void status(const httplib::Request& req, httplib::Response& res);
  void cues(const httplib::Request& req, httplib::Response& res);
  void picture(const httplib::Request& req, httplib::Response& res, bool crop);
  void save(const httplib::Request& req, httplib::Response& res);

  const ServeRoot& root_;
  const std::string token_;
  int port_ = 0;

  // Taken for short steps; probing and scanning a video and building the proofreading cues happen
  // outside it, so that status can answer meanwhile.
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VideoEntry>> videos_;
  std::map<std::string, std::shared_ptr<ReaderSlot>> readers_;
  RunState run_;
  std::shared_ptr<FinishedRun> finished_;
  std::thread runThread_;
  // Atomic, so that the progress hook can store its counts without taking mutex_.
  std::atomic<int64_t> framesDone_{0};
  std::atomic<int32_t> subtitles_{0}, ocrWaiting_{0};
  // Lets one save write at a time. It is apart from mutex_, so other requests go on while files
  // are written.
  std::mutex saveMutex_;
};

bool PageServer::allowed(const httplib::Request& req) const {
  // Only our own address in Host: a page of another name that resolves to
  // this machine (DNS rebinding) is no page of ours.
  const std::string host = req.get_header_value("Host");
  const std::string port = std::to_string(port_);
  // The port is part of the comparison: on port 8080 a Host of "localhost:8080" passes and a bare
  // "localhost" does not.
  if (host != "127.0.0.1:" + port && host != "[::1]:" + port && host != "localhost:" + port) return false;
  const bool changing = req.method != "GET" && req.method != "HEAD";
  if (changing) {
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "http://" + host) return false;
    // A token in the query does not count for a request that changes something.
    return sameToken(req.get_header_value("X-Lumire-Token"), token_);
  }
  // Reading requests may also carry the token in the query, which is how the printed address opens
  // the page.
  return sameToken(req.get_header_value("X-Lumire-Token"), token_) || sameToken(req.get_param_value("token"), token_);
}

// Sends the refusal itself, so a caller that gets an empty path only has to return.
std::string PageServer::resolved(const httplib::Request&, httplib::Response& res, const std::string& name) const {
  std::string problem;
  const std::string path = root_.resolve(name, problem);
  if (path.empty()) sendError(res, 403, name + ": refused: " + problem);
  return path;
}

// Gives the cached entry of a file while its size and time are unchanged, and otherwise probes it
// anew. The probe runs between two short locks, so a slow file does not hold up other requests;
// two requests may then probe the same file at once, and the later result stays in the map. Null
// means the file could not be looked up.
std::shared_ptr<VideoEntry> PageServer::entryOf(const std::string& name, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  std::shared_ptr<VideoEntry> entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index makes a null pointer for a path not seen before, hence the test of slot before its
    // use.
    auto& slot = videos_[path];
    if (slot && slot->bytes == st.st_size && slot->mtime == st.st_mtime) return slot;
    entry = std::make_shared<VideoEntry>();
    entry->bytes = st.st_size;
    entry->mtime = st.st_mtime;
  }
  (void)name;
  std::string reason;
  entry->video = isPageVideo(path, reason);
  if (entry->video) {
    try {
      entry->facts = pageVideoFacts(path);
    } catch (const std::exception&) {
      // A file that passes the probe but that the decoder cannot open is kept as no video, so it
      // is not tried again until it changes.
      entry->video = false;
    }
  }
  // The entry enters the map only once its facts are filled in, so no other request finds it half
  // made.
  std::lock_guard<std::mutex> lock(mutex_);
  videos_[path] = entry;
  return entry;
}

// Only the slot is made under mutex_. frame opens the reader later under the slot's own lock, so
// opening one video does not block requests for another.
std::shared_ptr<ReaderSlot> PageServer::readerOf(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = readers_[path];
  if (!slot) slot = std::make_shared<ReaderSlot>();
  return slot;
}

void PageServer::index(const httplib::Request&, httplib::Response& res) {
  std::string page = pageAsset("index.html");
  const std::string mark = "{{TOKEN}}";
  // Writing the token into the page lets its script send the header that the POST requests need.
  for (std::size_t at; (at = page.find(mark)) != std::string::npos;) page.replace(at, mark.size(), token_);
  res.set_content(page, "text/html; charset=utf-8");
}

// The first listing probes each file; later ones use the cached entries of files that have not
// changed.
void PageServer::videos(const httplib::Request&, httplib::Response& res) {
  json list = json::array();
  for (const std::string& name : root_.files()) {
    std::string problem;
    const std::string path = root_.resolve(name, problem);
    // files() has resolved this name already, but the file may be gone since; it is then left out
    // and the rest of the list still goes out.
    if (path.empty()) continue;
    const std::shared_ptr<VideoEntry> entry = entryOf(name, path);
    if (!entry || !entry->video) continue;
    const VideoFacts& f = entry->facts;
    list.push_back({{"name", utf8(name)}, {"bytes", entry->bytes}, {"durationMs", f.durationMs}, {"width", f.width},
                    {"height", f.height}, {"frames", f.frames}, {"microsecondsPerFrame", f.microsecondsPerFrame}});
  }
  sendJson(res, json{{"directory", utf8(root_.real())}, {"videos", list}});
}

void PageServer::video(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.get_param_value("path");
  const std::string path = resolved(req, res, name);
  if (path.empty()) return;
  const std::shared_ptr<VideoEntry> entry = entryOf(name, path);
  if (!entry || !entry->video) return sendError(res, 404, name + ": not a video");
  // The scan is done on the first request for a video and kept with its entry. A changed file gets
  // a new entry from entryOf and so a new scan. pageScan runs before the lock is taken, as it may
  // be slow.
  if (!entry->scanned) {
    PageScan scan = pageScan(path, entry->facts);
    std::lock_guard<std::mutex> lock(mutex_);
    entry->scan = scan;
    entry->scanned = true;
  }
  const PageScan& s = entry->scan;
  json regions = json::array(), excludes = json::array();
  for (const auto& r : s.regions) regions.push_back({r.x, r.y, r.width, r.height});
  for (const auto& r : s.excludes) excludes.push_back({r.x, r.y, r.width, r.height});
  const VideoFacts& f = entry->facts;
  sendJson(res, json{{"name", utf8(name)},
                     {"width", f.width},
                     {"height", f.height},
                     {"frames", f.frames},
                     {"durationMs", f.durationMs},
                     {"microsecondsPerFrame", f.microsecondsPerFrame},
                     {"bytes", entry->bytes},
                     {"scan",
                      {{"found", s.found},
                       {"line", utf8(s.line)},
                       {"key", {s.key[0], s.key[1], s.key[2]}},
                       {"lettering", s.lettering},
                       {"level", s.level},
                       {"regions", regions},
                       {"excludes", excludes},
                       {"samples", s.samples}}}});
}

void PageServer::frame(const httplib::Request& req, httplib::Response& res) {
  const std::string path = resolved(req, res, req.get_param_value("path"));
  if (path.empty()) return;
  const int64_t n = integerParam(req, "n", 0);
  const std::shared_ptr<ReaderSlot> slot = readerOf(path);
  std::lock_guard<std::mutex> lock(slot->mutex);
  // The reader stays open for later frames. When opening throws, the slot stays empty and the next
  // request tries again.
  if (!slot->reader) slot->reader.reset(new FrameReader(path));
  FrameReader& reader = *slot->reader;
  if (!reader.seek(n)) return sendError(res, 404, "the video ends before frame " + std::to_string(n));
  const int32_t x = static_cast<int32_t>(integerParam(req, "x", 0));
  const int32_t y = static_cast<int32_t>(integerParam(req, "y", 0));
  // Without x, y, w and h the rectangle is the whole frame.
  const int32_t w = static_cast<int32_t>(integerParam(req, "w", reader.width()));
  const int32_t h = static_cast<int32_t>(integerParam(req, "h", reader.height()));
  const RgbPicture crop = cropOfFrame(reader, x, y, w, h);
  std::string png, reason;
  if (crop.empty() || !rgbPng(reinterpret_cast<const uint8_t*>(crop.rgb.data()), crop.width, crop.height, png, reason))
    return sendError(res, 400, "no picture of that rectangle of frame " + std::to_string(n));
  sendPng(res, png);
}

// Writes the page's settings as command-line words, so that the parser behind pageOptions judges
// their values. A key of 255,255,255 with lettering "dark" and a level of 180 become --key
// 255,255,255/dark --level 180 -f vobsub,srt. A setting that is absent or of the wrong kind is
// passed over, but a string among a rectangle's numbers throws, which the exception handler
// answers with 400.
std::vector<std::string> PageServer::wordsOf(const json& settings) const {
  std::vector<std::string> words;
  // Anything but an object gives no words at all, not even the -f below. Handlers put an empty
  // object in place of missing settings, so those still get it.
  if (!settings.is_object()) return words;
  const auto rect = [](const json& r) {
    if (!r.is_array() || r.size() != 4) throw CliError("lumire-extract: a rectangle is four numbers", kExitUsage);
    std::string text;
    // The array [0,800,1920,200] becomes "0,800,1920,200".
    for (std::size_t i = 0; i < 4; ++i) text += (i > 0 ? "," : "") + std::to_string(r[i].get<int64_t>());
    return text;
  };
  if (settings.contains("key") && settings["key"].is_array() && settings["key"].size() == 3) {
    // The key's lettering as the scan found it (light, dark, or with a drop
    // shadow), so that a run of the page's settings keys as the scan did;
    // the command line's reading of --key refuses any other word.
    std::string lettering;
    if (settings.contains("lettering") && settings["lettering"].is_string())
      lettering = settings["lettering"].get<std::string>();
    words.insert(words.end(), {"--key", std::to_string(settings["key"][0].get<int64_t>()) + "," +
                                            std::to_string(settings["key"][1].get<int64_t>()) + "," +
                                            std::to_string(settings["key"][2].get<int64_t>()) +
                                            (lettering.empty() ? "" : "/" + lettering)});
  }
  if (settings.contains("level") && settings["level"].is_number_integer())
    words.insert(words.end(), {"--level", std::to_string(settings["level"].get<int64_t>())});
  if (settings.contains("regions") && settings["regions"].is_array())
    for (const json& r : settings["regions"]) words.insert(words.end(), {"--region", rect(r)});
  if (settings.contains("excludes") && settings["excludes"].is_array())
    for (const json& r : settings["excludes"]) words.insert(words.end(), {"--exclude", rect(r)});
  // The output formats are the page's own choice and are not read from the settings.
  words.insert(words.end(), {"-f", "vobsub,srt"});
  return words;
}

void PageServer::command(const httplib::Request& req, httplib::Response& res) {
  // Bad JSON, or a body without "path", throws here; the exception handler in route turns that
  // into a 400.
  const json body = json::parse(req.body);
  const std::string name = body.at("path").get<std::string>();
  const std::string path = resolved(req, res, name);
  if (path.empty()) return;
  const CliOptions options = pageOptions(wordsOf(body.value("settings", json::object())), path);
  sendJson(res, json{{"command", utf8(pageCommandLine(options))}});
}

void PageServer::preview(const httplib::Request& req, httplib::Response& res) {
  const json body = json::parse(req.body);
  const std::string path = resolved(req, res, body.at("path").get<std::string>());
  if (path.empty()) return;
  const CliOptions options = pageOptions(wordsOf(body.value("settings", json::object())), path);
  const PagePreview preview = pagePreview(options, body.value("frame", int64_t{0}));
  // The pictures travel inside the JSON as data: addresses, which the img-src of the content
  // policy in route must go on allowing.
  sendJson(res, json{{"keyed", "data:image/png;base64," + base64(preview.keyedPng)},
                     {"classified", "data:image/png;base64," + base64(preview.classifiedPng)}});
}

// Starts a run on its own thread and answers 202 at once; the page follows it through status. The
// settings are parsed before the lock and before run_ is touched, so a bad one leaves the state of
// the last run as it was.
void PageServer::run(const httplib::Request& req, httplib::Response& res) {
  const json body = json::parse(req.body);
  const std::string name = body.at("path").get<std::string>();
  const std::string path = resolved(req, res, name);
  if (path.empty()) return;
  const CliOptions options = pageOptions(wordsOf(body.value("settings", json::object())), path);
  // Held to the end of the function. This makes the test for a running run and the start of the
  // new one a single step, and keeps the new thread's begin hook waiting until run_ is set up.
  std::lock_guard<std::mutex> lock(mutex_);
  if (run_.state == "running") return sendError(res, 409, "a run is going on: " + run_.name);
  // The last thread has ended its work but is still joinable, and assigning to a joinable
  // std::thread ends the process. It set its final state under mutex_, so it needs the lock no
  // more and joining here cannot deadlock.
  if (runThread_.joinable()) runThread_.join();
  // A stop asked for while nothing was running would otherwise still stand for this run.
  clearRunStop();
  run_ = RunState();
  run_.state = "running";
  run_.name = name;
  run_.runId = newServeToken().substr(0, 12);
  run_.commandLine = pageCommandLine(options);
  run_.begin = std::chrono::steady_clock::now();
  // Reset before the thread starts, so that status does not show the last run's counts for the new
  // one.
  framesDone_ = 0;
  subtitles_ = 0;
  ocrWaiting_ = 0;
  const std::string runId = run_.runId;
  // The options and names are captured by value because this request ends long before the run
  // does. `this` stays valid because stopRun and the destructor join the thread.
  runThread_ = std::thread([this, options, name, runId]() {
    auto result = std::make_shared<FinishedRun>();
    result->runId = runId;
    result->name = name;
    result->minConfidence = options.minConfidence;
    // Tells a run that handed over its outcome from one that ended before it had any.
    bool finished = false;
    RunHooks hooks;
    hooks.keepViewerCrops = true;
    hooks.begin = [this](int64_t total, const std::string& found) {
      std::lock_guard<std::mutex> lock(mutex_);
      run_.totalFrames = total;
      run_.settingsFound = found;
    };
    hooks.progress = [this](const RunProgress& p) {
      framesDone_ = p.framesDone;
      subtitles_ = p.subtitles;
      ocrWaiting_ = p.ocrWaiting;
    };
    // The captured references are to locals of this thread, which live on until runPageJob has
    // returned. The outcome is moved, so the caller's copy is left without its contents.
    hooks.finished = [&](RunOutcome& outcome) {
      result->outcome = std::move(outcome);
      finished = true;
    };
    int status = 0;
    std::string failure;
    // An exception that left the thread's function would end the whole process, so each becomes a
    // message and an exit status here.
    try {
      status = runPageJob(options, hooks);
    } catch (const CliError& error) {
      failure = error.what();
      status = error.exitStatus();
    } catch (const std::exception& error) {
      failure = error.what();
      status = kExitFailure;
    }
    // Done before the lock is taken, so that status requests need not wait for it.
    if (finished) result->cues = proofCues(result->outcome, result->minConfidence);
    std::lock_guard<std::mutex> lock(mutex_);
    run_.exitStatus = status;
    run_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.begin).count();
    run_.message = failure;
    // A requested stop outranks the exit status, so a stopped run is not shown as failed. It has
    // to be read before clearRunStop below takes the request away.
    run_.state = stopRequested() ? "stopped" : status == 0 ? "done" : "failed";
    // A run without an outcome leaves the earlier one in place for proofreading, so "proofreading"
    // in the status can name another run than "runId".
    if (finished) finished_ = result;
    // The stop was this run's: the previews and the next run go on.
    if (caughtStopSignal() == 0) clearRunStop();
  });
  sendJson(res, json{{"runId", runId}, {"command", utf8(run_.commandLine)}}, 202);
}

void PageServer::status(const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read once, so that the count sent and the time left worked out from it agree.
  const int64_t done = framesDone_;
  double seconds = run_.seconds;
  if (run_.state == "running")
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.begin).count();
  json left = nullptr;
  // The mean time per frame so far is applied to the frames left: 100 of 400 frames in 20 seconds
  // leave 20 / 100 * 300 = 60 seconds. It stays null before the first frame is done and while the
  // total is unknown.
  if (run_.state == "running" && done > 0 && run_.totalFrames > done)
    left = seconds / static_cast<double>(done) * static_cast<double>(run_.totalFrames - done);
  sendJson(res, json{{"state", run_.state},
                     {"path", utf8(run_.name)},
                     {"runId", run_.runId},
                     {"framesDone", done},
                     {"totalFrames", run_.totalFrames},
                     {"subtitles", subtitles_.load()},
                     {"ocrWaiting", ocrWaiting_.load()},
                     {"seconds", seconds},
                     {"secondsLeft", left},
                     {"settingsFound", utf8(run_.settingsFound)},
                     {"command", utf8(run_.commandLine)},
                     {"exitStatus", run_.exitStatus},
                     {"message", utf8(run_.message)},
                     {"proofreading", finished_ ? json(finished_->runId) : json(nullptr)}});
}

void PageServer::cues(const httplib::Request&, httplib::Response& res) {
  std::shared_ptr<FinishedRun> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying the pointer keeps this outcome alive while the answer is built without the lock,
    // even if a new run replaces it.
    run = finished_;
  }
  if (!run) return sendError(res, 404, "no run to proofread yet");
  const RunOutcome& o = run->outcome;
  json cues = json::array();
  for (const ProofCue& c : run->cues) {
    json lines = json::array();
    for (const CueLine& line : c.lines) lines.push_back({{"text", utf8(line.text)}, {"italic", line.italic}});
    // Left, top, width and height as an array, or null for a cue without a box.
    json box = c.box.empty() ? json(nullptr) : json{c.box.left, c.box.top, c.box.width(), c.box.height()};
    cues.push_back({{"subtitles", c.subtitles},
                    {"startFrame", c.startFrame},
                    {"endFrame", c.endFrame},
                    {"startMs", c.startMs},
                    {"endMs", c.endMs},
                    {"lines", lines},
                    {"confidence", c.confidence},
                    {"low", c.lowConfidence},
                    {"top", c.top},
                    {"box", box}});
  }
  json crops = json::array();
  for (const ViewerCrop& crop : o.crops)
    crops.push_back({{"frame", crop.frame}, {"x", crop.x}, {"y", crop.y}, {"w", crop.picture.width},
                     {"h", crop.picture.height}});
  json frameMs = json::array();
  for (const int32_t ms : o.frameMs) frameMs.push_back(ms);
  std::string shownBase = o.base;
  const std::string directory = root_.real() + "/";
  // A base under the served directory is shown relative to it: with the root /srv/films,
  // /srv/films/a/b becomes a/b. Any other is shown whole.
  if (shownBase.rfind(directory, 0) == 0) shownBase = shownBase.substr(directory.size());
  sendJson(res, json{{"runId", run->runId},
                     {"path", utf8(run->name)},
                     {"base", utf8(shownBase)},
                     {"width", o.width},
                     {"height", o.height},
                     {"microsecondsPerFrame", o.microsecondsPerFrame},
                     {"frameOffset", o.frameOffset},
                     {"frameMs", frameMs},
                     {"minConfidence", run->minConfidence},
                     {"vobSub", o.pictureFiles && o.vobSub},
                     {"crops", crops},
                     {"cues", cues}});
}

// Sends one subtitle's picture as PNG, either the crop of the video or the pages the engine read,
// and keeps it for the next request.
void PageServer::picture(const httplib::Request& req, httplib::Response& res, bool crop) {
  std::shared_ptr<FinishedRun> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run = finished_;
  }
  // A page that still shows an earlier run gets a 404 here, since the same number could mean
  // another subtitle in the newer run.
  if (!run || req.get_param_value("run") != run->runId) return sendError(res, 404, "no such run");
  const int64_t s = integerParam(req, "s", -1);
  const RunOutcome& o = run->outcome;
  if (s < 0 || static_cast<std::size_t>(s) >= o.entries.size()) return sendError(res, 404, "no such subtitle");
  // Held while the picture is encoded, so two requests do not fill the same string at once.
  std::lock_guard<std::mutex> lock(run->pictures);
  std::vector<std::string>& made = crop ? run->cropPngs : run->pagePngs;
  // Sized once for all subtitles, so that `s`, checked above, is a valid index.
  if (made.empty()) made.resize(o.entries.size());
  std::string& png = made[static_cast<std::size_t>(s)];
  // A failed encoding leaves the string empty, so the next request tries again.
  if (png.empty()) {
    std::string reason;
    if (crop) {
      // The crops are checked apart from the entries, because there may be fewer of them.
      if (static_cast<std::size_t>(s) >= o.crops.size() || o.crops[static_cast<std::size_t>(s)].picture.empty())
        return sendError(res, 404, "no crop of that subtitle");
      const RgbPicture& p = o.crops[static_cast<std::size_t>(s)].picture;
      rgbPng(reinterpret_cast<const uint8_t*>(p.rgb.data()), p.width, p.height, png, reason);
    } else {
      const GreyPicture page = stackedPages(o.entries[static_cast<std::size_t>(s)].pages);
      if (page.width <= 0) return sendError(res, 404, "the engine read no page of that subtitle");
      greyPng(page.pixels.data(), page.width, page.height, png, reason);
    }
    if (png.empty()) return sendError(res, 500, reason);
  }
  sendPng(res, png);
}

// Writes the page's corrected cues through saveCorrections and answers with the names of the files
// written.
void PageServer::save(const httplib::Request& req, httplib::Response& res) {
  const json body = json::parse(req.body);
  std::shared_ptr<FinishedRun> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A run going on may yet replace finished_, so nothing is saved until it has ended.
    if (run_.state == "running") return sendError(res, 409, "a run is going on; save when it has ended");
    run = finished_;
  }
  // The cues refer to subtitles by their numbers in one run; applied to another outcome they would
  // change the wrong ones.
  if (!run || body.value("runId", std::string()) != run->runId)
    return sendError(res, 409, "these corrections are of another run than the last one");
  // All the cues are read before anything is written, so a malformed one throws while the files
  // are still untouched.
  std::vector<CorrectedCue> cues;
  for (const json& c : body.at("cues")) {
    CorrectedCue cue;
    cue.subtitles = c.at("subtitles").get<std::vector<int32_t>>();
    cue.startFrame = c.at("startFrame").get<int32_t>();
    cue.endFrame = c.at("endFrame").get<int32_t>();
    for (const json& line : c.at("lines"))
      cue.lines.push_back({line.at("text").get<std::string>(), line.value("italic", false)});
    cues.push_back(std::move(cue));
  }
  std::lock_guard<std::mutex> lock(saveMutex_);
  std::vector<std::string> written;
  std::string error;
  if (!saveCorrections(run->outcome, cues, written, error)) return sendError(res, 500, error);
  const std::string directory = root_.real() + "/";
  json names = json::array();
  for (std::string name : written) {
    // Names under the served directory are shown relative to it, as in cues.
    if (name.rfind(directory, 0) == 0) name = name.substr(directory.size());
    names.push_back(utf8(name));
  }
  sendJson(res, json{{"written", names}});
}

// Sets up one server; runServe calls it once for each address, both sharing this object's state.
// It has to be done before the server listens.
void PageServer::route(httplib::Server& server) {
  // The server takes ownership of the pool and deletes it. Each server makes its own, so the
  // thread count is per address.
  server.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_payload_max_length(kLargestBody);
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "DENY"},
                              {"Content-Security-Policy",
                               "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                               "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
  // Runs before any route is looked up, so the script and the style sheet need the token too.
  // Handled ends the request here, while Unhandled lets it go on to its route.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden: this page needs its token\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Lets the handlers throw freely. Bad settings and bad JSON become 400, other failures 500. The
  // narrower types are caught first because json::exception is itself a std::exception.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const CliError& e) {
      sendError(res, e.exitStatus() == kExitUsage ? 400 : 500, e.what());
    } catch (const json::exception& e) {
      sendError(res, 400, std::string("a request the page does not make: ") + e.what());
    } catch (const std::exception& e) {
      sendError(res, 500, e.what());
    } catch (...) {
      sendError(res, 500, "failed");
    }
  });
  using Handler = void (PageServer::*)(const httplib::Request&, httplib::Response&);
  // Wraps a member function as the callable the server stores. It holds `this`, so the PageServer
  // must live until both servers have stopped.
  const auto bind = [this](Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
  };
  server.Get("/", bind(&PageServer::index));
  for (const char* asset : {"app.js", "app.css"}) {
    // Copied into the handler by value, because the handler is called long after the loop has
    // ended.
    const std::string name = asset;
    server.Get("/" + name, [name](const httplib::Request&, httplib::Response& res) {
      res.set_content(pageAsset(name), name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0
                                           ? "text/javascript; charset=utf-8"
                                           : "text/css; charset=utf-8");
    });
  }
  server.Get("/api/videos", bind(&PageServer::videos));
  server.Get("/api/video", bind(&PageServer::video));
  server.Get("/api/frame", bind(&PageServer::frame));
  server.Get("/api/status", bind(&PageServer::status));
  server.Get("/api/cues", bind(&PageServer::cues));
  server.Get("/api/crop", [this](const httplib::Request& req, httplib::Response& res) { picture(req, res, true); });
  server.Get("/api/page", [this](const httplib::Request& req, httplib::Response& res) { picture(req, res, false); });
  server.Post("/api/command", bind(&PageServer::command));
  server.Post("/api/preview", bind(&PageServer::preview));
  server.Post("/api/run", bind(&PageServer::run));
  // Only asks for the stop and answers at once; the run's thread ends later, and status then shows
  // "stopped".
  server.Post("/api/stop", [](const httplib::Request&, httplib::Response& res) {
    requestRunStop();
    sendJson(res, json{{"stopping", true}});
  });
  server.Post("/api/save", bind(&PageServer::save));
}

}  // namespace

int runServe(const CliOptions& options) {
  // Declared before `page`, which keeps a reference to it and so has to be destroyed first.
  const ServeRoot root(options.serveDirectory);
  const std::string token = newServeToken();
  PageServer page(root, token);
  httplib::Server v4, v6;
  int port = options.port;
  // With port 0 the system picks a free IPv4 port, and IPv6 below then asks for the same number,
  // so one port serves both addresses.
  if (port == 0) {
    port = v4.bind_to_any_port("127.0.0.1");
    if (port < 0) throw CliError("lumire-extract: --serve: cannot listen on 127.0.0.1");
  } else if (!v4.bind_to_port("127.0.0.1", port)) {
    throw CliError("lumire-extract: --serve: cannot listen on 127.0.0.1:" + std::to_string(port) +
                   " (in use? --port 0 takes a free one)");
  }
  // The port is known only after binding, and allowed would refuse each request without it.
  page.setPort(port);
  page.route(v4);
  page.route(v6);
  const bool both = v6.bind_to_port("::1", port);
  // In place before the address is printed, so a Ctrl-C from then on ends the loops below and the
  // run in order.
  catchStopSignals();
  std::printf("lumire-extract: serving %s at http://127.0.0.1:%d/?token=%s\n", root.real().c_str(), port, token.c_str());
  if (both)
    std::printf("lumire-extract: also at http://[::1]:%d/?token=%s\n", port, token.c_str());
  else
    std::fprintf(stderr, "lumire-extract: --serve: [::1]:%d cannot be had; 127.0.0.1 only\n", port);
  std::printf("lumire-extract: Ctrl-C stops it\n");
  // Output to a pipe is held in a buffer, and a program waiting there for the address would not
  // see it until the server ended.
  std::fflush(stdout);

  std::atomic<bool> ended{false};
  // Ctrl-C ends the servers' loops; asked again until they have ended, in
  // case it came before they began.
  std::thread watcher([&]() {
    leaveStopSignalsToOthers();
    // Looks ten times a second, so a stop is noticed after about 100 ms at most.
    while (!ended) {
      if (caughtStopSignal() != 0) {
        v4.stop();
        v6.stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::thread second;
  // Listening blocks, so the second address needs a thread of its own.
  if (both) second = std::thread([&]() { v6.listen_after_bind(); });
  // Blocks here until the watcher stops the server or its loop ends by itself.
  v4.listen_after_bind();
  // Lets the watcher leave its loop. It holds references to `ended` and both servers, so it must
  // be joined before they go.
  ended = true;
  watcher.join();
  // Needed when the IPv4 loop ended without a signal, as the watcher has then not stopped this
  // server and the join below would wait for good.
  v6.stop();
  if (second.joinable()) second.join();
  // A run going on stops as a run does on Ctrl-C.
  page.stopRun();
  const int signal = caughtStopSignal();
  std::fprintf(stderr, "lumire-extract: --serve stopped\n");
  // SIGTERM and SIGINT each have their own exit status; 0 is left for listeners that ended without
  // a signal.
  return signal == SIGTERM ? kExitTerminated : signal == SIGINT ? kExitInterrupted : 0;
}
