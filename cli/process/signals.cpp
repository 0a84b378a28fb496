#include "process/signals.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

// Set by the signal handler, read by the decoding, conversion and filter
// threads.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

// A stop of the current run asked for by the program itself (the web page's
// stop button), not by a signal: the run stops as on Ctrl-C, the program
// goes on.
std::atomic<bool> runStop{false};

}  // namespace

bool stopRequested() { return stopSignal != 0 || runStop; }

void requestRunStop() { runStop = true; }

void clearRunStop() { runStop = false; }

int caughtStopSignal() { return stopSignal; }

void catchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void leaveStopSignalsToOthers() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
