// Ctrl-C and SIGTERM: a stop that lets the current frame finish, runs the end
// callback and leaves consistent files.
#pragma once

// The first SIGINT or SIGTERM lets the current frame finish and the files be
// closed; the handler resets itself, so a second one stops at once.
void catchStopSignals();

// Whether a stop signal came, or a stop of the run was asked for; safe from
// any thread.
bool stopRequested();
// Asks the run going on to stop as on a stop signal, without a signal:
// caughtStopSignal() stays 0 and the program goes on after the run.
// clearRunStop() takes the request back before the next run.
void requestRunStop();
void clearRunStop();
// The stop signal that came (SIGINT or SIGTERM), 0 while none has.
int caughtStopSignal();

// The calling thread (and the threads it starts from now on) leaves the stop
// signals to the others: to the decoding thread, whose read of a stalled pipe
// the signal breaks off.
void leaveStopSignalsToOthers();
