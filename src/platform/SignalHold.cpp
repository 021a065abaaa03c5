#include "platform/SignalHold.h"

#include <pthread.h>

#include <cerrno>

#include "platform/Subprocess.h"

namespace marlowick::platform {

sigset_t endingSignals() {
  sigset_t blocked, ending;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigemptyset(&ending);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    if (sigismember(&blocked, number) || ::sigaction(number, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL && !(action.sa_flags & SA_SIGINFO)) sigaddset(&ending, number);
  }
  return ending;
}

SignalHold::SignalHold() : held_(endingSignals()) { pthread_sigmask(SIG_BLOCK, &held_, &previous_); }

SignalHold::~SignalHold() {
  if (holding_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalHold::release() {
  int first = 0;
  const timespec now{};
  for (;;) {
    int number = ::sigtimedwait(&held_, nullptr, &now);
    if (number > 0) {
      if (!first) first = number;
    } else if (errno != EINTR) {
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  holding_ = false;
  if (first) throw Subprocess::Interrupted{first};
}

}  // namespace marlowick::platform
