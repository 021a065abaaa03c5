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
  enum class Start {
    holding,   // the step holds something from the start
    awaiting,  // not yet (see LockWait), until holding() is called
  };

  explicit SignalHold(Start start = Start::holding);
  // Without release(), as when a failure ends the step: the signals are given
  // back, and one that came meanwhile is kept for the program's edge, which
  // reports the failure and then ends by it (endByUnreleasedSignal).
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  const sigset_t& signals() const { return held_; }

  // The step holds something from now on (the lease or the claim it took):
  // a lock awaited after this keeps the signals back too.
  void holding();

  // Holds `signal`, one of signals(), as if it had just come: for a step that
  // turns an interruption into a failure of its own, so that the program
  // still ends by the signal once that failure is reported.
  void keep(int signal) const;

  // Gives the signals back; throws Subprocess::Interrupted with one that came
  // meanwhile (any other is dropped with it: the program ends by that one).
  void release();

  // Ends the program by the signal that a hold of this thread kept when it
  // ended without release(); returns when there is none. The program's edge
  // calls it once it has reported how the step ended.
  static void endByUnreleasedSignal();

  // Around a blocking wait for a lock. While the calling thread's hold
  // awaits (nothing is held yet), the signals it holds back take their
  // earlier action during the wait: one ends the program at once, with
  // nothing changed, and not when the lock is free. They are held again once
  // the wait is over. Without such a hold it changes nothing.
  class LockWait {
   public:
    LockWait();
    ~LockWait();
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

   private:
    const SignalHold* hold_;
  };

 private:
  // The signals that came and are still held, taken; the first of them, else 0.
  int takeHeld();

  sigset_t held_;
  sigset_t previous_;
  bool active_ = true;  // the signals are held back until release()
  bool awaiting_;
  // The thread's hold that was current when this one started.
  SignalHold* outer_;
};

}  // namespace marlowick::platform
