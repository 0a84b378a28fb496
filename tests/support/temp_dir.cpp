/*
 * Makes a uniquely named directory that lives as long as its object and is then deleted with its
 * contents, beside small helpers that read, list and test files.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumire-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so on success pattern holds the real name.
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  } else {
    // With no directory every file of the test would land at the root of
    // the file system (a full disk did that once): stop the program here.
    std::fprintf(stderr, "cannot make a scratch directory from %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order; sorting makes the listing comparable.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

std::string readFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // Taken before reading, so an empty file still counts as existing.
  if (exists != nullptr) *exists = static_cast<bool>(in);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool fileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}
