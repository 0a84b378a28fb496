#include "outputs/temporary_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "outputs/review_folder.h"

namespace {

constexpr const char kPrefix[] = ".lumire-";

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot, as
// base 36; empty when it cannot be read. The name of the program (field 2)
// is in parentheses and may hold blanks and parentheses itself.
std::string startTimeOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  if (!in) return std::string();
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::string();
  std::size_t at = close + 1;
  // Fields 3 to 21 come before it.
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = stat.find(' ', at);
    if (field == 22) {
      const std::string ticks = stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
      unsigned long long value = 0;
      for (char c : ticks) {
        if (c < '0' || c > '9') return std::string();
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (ticks.empty()) return std::string();
      std::string text;
      do {
        text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
      } while (value > 0);
      return text;
    }
    if (end == std::string::npos) return std::string();
    at = end;
  }
  return std::string();
}

// Read again in a process forked from the one that read it first.
std::string ownStart() {
  static std::mutex mutex;
  static long readBy = -1;
  static std::string start;
  std::lock_guard<std::mutex> lock(mutex);
  if (readBy != static_cast<long>(getpid())) {
    start = startTimeOf("self");
    readBy = static_cast<long>(getpid());
  }
  return start;
}

// FNV-1a of the machine's name: two machines that write into one shared
// folder tell their temporary files apart.
const std::string& ownHost() {
  static const std::string host = [] {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    uint32_t hash = 2166136261u;
    for (const char* p = name; *p != '\0'; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return std::string(text);
  }();
  return host;
}

// Characters [from, to) of `name` that satisfy `accept`, at least one; `to`
// is the position after them.
template <typename Accept>
bool readField(const std::string& name, std::size_t from, std::size_t& to, Accept accept) {
  to = from;
  while (to < name.size() && accept(name[to])) ++to;
  return to > from;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBase36(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string temporaryName(const std::string& directory, const std::string& suffix) {
  static std::atomic<unsigned> count{0};
  std::string start = ownStart();
  if (start.empty()) start = "0";
  const std::string name = kPrefix + std::to_string(static_cast<long>(getpid())) + "-" + start + "-" + ownHost() + "-" +
                           std::to_string(++count) + suffix;
  if (directory == ".") return name;
  return directory + (directory == "/" ? "" : "/") + name;
}

bool parseTemporaryName(const std::string& name, TemporaryOwner& owner) {
  const std::size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return false;
  std::size_t at = prefix, end = 0;
  if (!readField(name, at, end, isDigit) || end - at > 9 || end >= name.size() || name[end] != '-') return false;
  const std::string pid = name.substr(at, end - at);
  at = end + 1;
  if (!readField(name, at, end, isBase36) || end >= name.size() || name[end] != '-') return false;
  const std::string start = name.substr(at, end - at);
  at = end + 1;
  if (!readField(name, at, end, isHex) || end - at != 8 || end >= name.size() || name[end] != '-') return false;
  const std::string host = name.substr(at, end - at);
  at = end + 1;
  if (!readField(name, at, end, isDigit)) return false;
  // What follows the count is the suffix of an output, or nothing.
  if (end < name.size() && name[end] != '.' && name[end] != '-') return false;
  owner.pid = std::stol(pid);
  owner.start = start;
  owner.host = host;
  return true;
}

bool ownerMayRun(const TemporaryOwner& owner) {
  if (owner.host != ownHost()) return true;
  // Without a start time of its own this process cannot judge another's.
  if (ownStart().empty() || owner.start == "0") return true;
  const std::string start = startTimeOf(std::to_string(owner.pid));
  return !start.empty() && start == owner.start;
}

std::vector<std::string> removeStaleTemporaries(const std::string& directory) {
  std::vector<std::string> removed;
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) return removed;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(folder)) {
    TemporaryOwner owner;
    if (parseTemporaryName(entry->d_name, owner) && !ownerMayRun(owner)) stale.push_back(entry->d_name);
  }
  closedir(folder);
  for (const std::string& name : stale) {
    const std::string path = directory + (directory == "/" ? "" : "/") + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    const bool gone = S_ISDIR(st.st_mode) ? removeReviewFolder(path) : unlink(path.c_str()) == 0;
    if (gone) removed.push_back(name);
  }
  return removed;
}
