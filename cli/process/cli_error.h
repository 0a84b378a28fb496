// The one exception of the command-line extractor: a failure that ends the
// program with a one-line message and an exit status.
#pragma once

#include <stdexcept>
#include <string>

// Exit statuses, in the habit of command-line tools: 1 for a failure of the
// run, 2 for a command line that cannot be used, 128 + signal for a stop.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // SIGINT
constexpr int kExitTerminated = 143;   // SIGTERM

class CliError : public std::runtime_error {
 public:
  CliError(const std::string& message, int exitStatus = kExitFailure)
      : std::runtime_error(message), exitStatus_(exitStatus) {}
  int exitStatus() const { return exitStatus_; }

 private:
  int exitStatus_;
};
