/*
 * Resolves an output name to the place its bytes go and puts them there, reporting failures as
 * errno values or text. writeOutputFile asks outputTarget first: a refused target ends the call, a
 * stream is opened and written directly, and a file is written under a temporary name and then
 * renamed. moveIntoPlace does the last step for a file that is already finished, copying only when
 * a rename cannot cross file systems. The helpers keep the first error they meet and still close
 * what they were given to close.
 */
#include "outputs/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "outputs/output_place.h"
#include "outputs/temporary_files.h"

namespace {

// Links followed before a chain counts as a loop, as the system's own limit.
constexpr int kMostLinks = 40;

// Zero becomes EIO, so that a failure is not explained with the text for success.
std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

// The target of the link `path` as a path: a relative one is relative to
// the link's folder.
bool linkTarget(const std::string& path, std::string& target) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without an error, so a completely filled buffer counts as a
  // failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(n));
  // For a link "a/b" to "c" this gives "a/c". A link named without a slash lies in the current
  // folder, so its target is usable as it stands.
  if (target[0] != '/' && path.find('/') != std::string::npos) {
    const std::string folder = directoryOf(path);
    target = folder + (folder == "/" ? "" : "/") + target;
  }
  return true;
}

int copyInto(int in, int out) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // write may take only part of the bytes, so the loop goes on from the first byte not yet
    // taken.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
  }
}

}  // namespace

OutputTarget outputTarget(const std::string& name, bool folder) {
  OutputTarget target;
  target.path = name;
  for (int links = 0;; ++links) {
    struct stat st;
    // Nothing there (or a folder on the way that cannot be searched): the
    // write itself names the reason.
    if (lstat(target.path.c_str(), &st) != 0) return target;
    if (S_ISLNK(st.st_mode)) {
      std::string next;
      // links is the number already followed: 40 links in a row still resolve, and a 41st is
      // refused.
      if (links == kMostLinks || !linkTarget(target.path, next)) {
        target.kind = OutputKind::refused;
        target.problem = links == kMostLinks ? "is a loop of symbolic links" : "is a symbolic link that cannot be read";
        return target;
      }
      target.path = next;
      continue;
    }
    const char* problem = nullptr;
    if (folder) {
      if (!S_ISDIR(st.st_mode)) problem = "is no folder";
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      target.kind = OutputKind::stream;
    } else if (S_ISDIR(st.st_mode)) {
      problem = "is a directory";
    } else if (S_ISSOCK(st.st_mode)) {
      problem = "is a socket";
    } else if (S_ISBLK(st.st_mode)) {
      problem = "is a block device";
    } else if (!S_ISREG(st.st_mode)) {
      problem = "is no regular file";
    }
    if (problem != nullptr) {
      target.kind = OutputKind::refused;
      // The resolved path is added only when links led away from the name the caller knows.
      target.problem = target.path == name ? problem : std::string(problem) + " (" + target.path + ")";
    }
    return target;
  }
}

int writeAndFlush(std::FILE* file, const std::string& bytes) {
  // errno is cleared before each step, so that a value left by an earlier call is not reported as
  // this one's reason.
  errno = 0;
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fflush(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (std::ferror(file) && error == 0) error = EIO;
  return error;
}

int writeAndClose(std::FILE* file, const std::string& bytes) {
  int error = writeAndFlush(file, bytes);
  errno = 0;
  // The close runs even after a failed write, which releases the file, but its error does not
  // replace an earlier one.
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

int writeAllAndClose(int fd, const std::string& bytes) {
  int error = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

std::string writeOutputFile(const std::string& name, const std::string& bytes) {
  const OutputTarget target = outputTarget(name);
  if (target.kind == OutputKind::refused) return target.problem;
  if (target.kind == OutputKind::stream) {
    // Without O_NONBLOCK, opening a FIFO for writing waits until some process opens it for
    // reading.
    const int fd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open it (" + reason(errno) + ")";
    const int error = writeAllAndClose(fd, bytes);
    return error == 0 ? std::string() : "the write failed (" + reason(error) + ")";
  }
  // The temporary file lies in the target's own folder, because rename cannot cross file systems.
  const std::string temporary = temporaryName(directoryOf(target.path));
  // O_EXCL makes the open fail if the name is already taken, instead of writing into another file.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create the file (" + reason(errno) + ")";
  const int error = writeAllAndClose(fd, bytes);
  if (error != 0) {
    unlink(temporary.c_str());
    return "the write failed (" + reason(error) + ")";
  }
  if (rename(temporary.c_str(), target.path.c_str()) != 0) {
    // errno is saved first, since unlink may change it.
    const int why = errno;
    unlink(temporary.c_str());
    return "cannot rename " + temporary + " to it (" + reason(why) + ")";
  }
  return std::string();
}

std::string moveIntoPlace(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return std::string();
  if (errno != EXDEV) return "cannot rename " + from + " to it (" + reason(errno) + ")";
  // Another file system: the bytes are copied into a file beside the
  // target first, so that the target is replaced in one rename.
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "cannot read " + from + " (" + reason(errno) + ")";
  const std::string temporary = temporaryName(directoryOf(to));
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const int why = errno;
    close(in);
    return "cannot create a file beside it (" + reason(why) + ")";
  }
  int error = copyInto(in, out);
  close(in);
  if (close(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  // The rename waits for a complete copy and a successful close; until then the old target stays
  // untouched.
  if (error == 0 && rename(temporary.c_str(), to.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return "the copy from " + from + " failed (" + reason(error) + ")";
  }
  // The source goes only once the target is in place, so a failed copy leaves it where it was.
  unlink(from.c_str());
  return std::string();
}
