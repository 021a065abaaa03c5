#pragma once

#include <signal.h>

namespace marlowick::platform {

// The signals that end a program when a person or its caller wants it ended
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT), those of them that would end the
// calling thread now: their action is the default and the thread does not
// block them.
sigset_t endingSignals();

// Holds the ending signals back in the calling thread while a step that holds
// something outside the program (a publication lease, an issue just created)
// records its outcome. A signal that comes meanwhile is not lost: a child
// that Subprocess runs under the hold gets it first (Subprocess::Options),
// and release() throws it as Subprocess::Interrupted, so that the program
// ends by it once the step is done. Signals that the caller ignores, handles
// or blocks already stay the caller's. A program holds on its one thread:
// another thread that leaves the signals unblocked would take them.
class SignalHold {
 public:
  SignalHold();
  // Without release(), as when a failure ends the step: the signals are given
  // back, and one that came meanwhile takes its default action at once.
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  const sigset_t& signals() const { return held_; }

  // Gives the signals back; throws Subprocess::Interrupted with one that came
  // meanwhile (any other is dropped with it: the program ends by that one).
  void release();

 private:
  sigset_t held_;
  sigset_t previous_;
  bool holding_ = true;
};

}  // namespace marlowick::platform
