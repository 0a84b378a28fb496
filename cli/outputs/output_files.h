// Where an output's bytes really go, and how they get there whole. An
// output made under a temporary name and renamed into place must not put a
// new regular file where something else stands: a symbolic link leads to
// its target, which is replaced in its own folder (the link stays a link),
// a FIFO or a character device takes the bytes itself, and anything else
// is no place for an output. Every writer here checks the whole write,
// the flush and the close, and names the system's reason of the step that
// failed.
#pragma once

#include <cstdio>
#include <string>

enum class OutputKind {
  file,     // a regular file, or nothing yet: written beside it and renamed over it
  stream,   // a FIFO or a character device: written to directly
  refused,  // anything else (a socket, a block device, a directory, a loop of links)
};

struct OutputTarget {
  OutputKind kind = OutputKind::file;
  // Where the bytes go: the name with its symbolic links followed (for a
  // link to nothing, the name it points at).
  std::string path;
  std::string problem;  // refused: what stands there, as "is a socket"
};

// What stands at `name` once its symbolic links are followed. With
// `folder`, the output is a folder: a directory or nothing is its `file`
// kind, and a FIFO or a device is refused too.
OutputTarget outputTarget(const std::string& name, bool folder = false);

// Writes `bytes` to `file` and flushes it. Returns 0, or the errno of the
// first step that failed (EIO when that step set none).
int writeAndFlush(std::FILE* file, const std::string& bytes);
// The same, and the file closed (whose close may be the step that fails).
int writeAndClose(std::FILE* file, const std::string& bytes);
// The same for a file descriptor: every byte written, then closed.
int writeAllAndClose(int fd, const std::string& bytes);

// Writes `bytes` as the whole of the output `name`: a file through a
// temporary file beside its target, renamed over it, so that a reader
// never sees a part; a FIFO or a device directly. Returns an empty string,
// or the reason it failed ("cannot create the file (...)", "the write
// failed (...)", "is a socket", ...); nothing is left of a failed write but
// what stood there before.
std::string writeOutputFile(const std::string& name, const std::string& bytes);

// Gives the finished temporary file `from` the name `to` (a file target of
// outputTarget): a rename, or, where the two lie on different file systems,
// a copy into a temporary file beside `to` renamed over it and `from`
// removed. Returns an empty string or the reason it failed.
std::string moveIntoPlace(const std::string& from, const std::string& to);
