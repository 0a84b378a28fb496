// A temporary directory for output files, removed with its contents.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the files in the directory, sorted, separated by blanks.
  std::string listing() const;

 private:
  std::string path_;
};

// The whole content of a file, or an empty string when it cannot be read;
// `exists` tells an empty file from a missing one.
std::string readFile(const std::string& path, bool* exists = nullptr);
bool fileExists(const std::string& path);
