/*
 * Each thread chains its holds through `current` and outer_, innermost first. A hold blocks the
 * signals endingSignals() finds at construction; release() or the destructor takes any that came
 * meanwhile with a zero-timeout sigtimedwait and restores the earlier mask. release() throws the
 * first one, while the destructor parks it in `unreleased` for endByUnreleasedSignal(). LockWait
 * unblocks the current hold's signals only while that hold still awaits.
 */
#include "platform/SignalHold.h"

#include <pthread.h>

#include <cerrno>
#include <utility>

#include "platform/Subprocess.h"

namespace marlowick::platform {

namespace {

// The signal mask is the thread's own, and so is what holds it: the
// innermost hold of this thread, and a signal that a hold ended without
// release() left for the program's edge.
thread_local SignalHold* current = nullptr;
// Holds the first kept signal only; a later hold that ends unreleased does not overwrite it.
thread_local int unreleased = 0;

}  // namespace

sigset_t endingSignals() {
  sigset_t blocked, ending;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigemptyset(&ending);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    // A signal already blocked, or whose action cannot be read, stays the caller's.
    if (sigismember(&blocked, number) || ::sigaction(number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL && !(action.sa_flags & SA_SIGINFO)) sigaddset(&ending, number);
  }
  return ending;
}

SignalHold::SignalHold(Start start) : held_(endingSignals()), awaiting_(start == Start::awaiting), outer_(current) {
  pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  current = this;
}

SignalHold::~SignalHold() {
  if (active_) {
    int first = takeHeld();
    if (first && !unreleased) unreleased = first;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  current = outer_;
}

void SignalHold::holding() { awaiting_ = false; }

void SignalHold::keep(int signal) const {
  if (active_ && sigismember(&held_, signal)) ::pthread_kill(::pthread_self(), signal);
}

int SignalHold::takeHeld() {
  int first = 0;
  const timespec now{};
  for (;;) {
    // A zero timeout only takes pending signals; the loop ends once none is left (EAGAIN),
    // retrying on EINTR.
    int number = ::sigtimedwait(&held_, nullptr, &now);
    if (number > 0) {
      if (!first) first = number;
    } else if (errno != EINTR) {
      return first;
    }
  }
}

void SignalHold::release() {
  int first = takeHeld();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  // The destructor then neither takes signals nor restores the mask a second time.
  active_ = false;
  if (first) throw Subprocess::Interrupted{first};
}

void SignalHold::endByUnreleasedSignal() {
  if (int signal = std::exchange(unreleased, 0)) Subprocess::Interrupted{signal}.endProcess();
}

// Only the innermost hold counts, and only while it is active and still awaiting.
SignalHold::LockWait::LockWait() : hold_(current && current->active_ && current->awaiting_ ? current : nullptr) {
  if (hold_) pthread_sigmask(SIG_UNBLOCK, &hold_->held_, nullptr);
}

SignalHold::LockWait::~LockWait() {
  if (hold_) pthread_sigmask(SIG_BLOCK, &hold_->held_, nullptr);
}

}  // namespace marlowick::platform
