// The files a --serve page may name: only those under its directory. A name
// from the page is a path relative to the directory; it is refused when it
// is empty, absolute, holds a ".." part (or a NUL byte), or when the file
// it resolves to (every symbolic link followed) lies outside the directory.
#pragma once

#include <string>
#include <vector>

class ServeRoot {
 public:
  // `directory` as given on the command line. Throws CliError when it is no
  // directory that can be read.
  explicit ServeRoot(const std::string& directory);

  const std::string& real() const { return real_; }  // the directory, every link resolved

  // The resolved path of the regular file `name` under the directory, or an
  // empty string with `problem` saying why not.
  std::string resolve(const std::string& name, std::string& problem) const;

  // The regular files below the directory whose resolved paths stay within
  // it, hidden names left out, as names relative to it in byte order.
  std::vector<std::string> files() const;

 private:
  std::string real_;
};
