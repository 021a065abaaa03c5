#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"
#include "support/LockTable.h"
#include "support/ProcessWaits.h"

namespace marlowick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `signal` is blocked in this thread.
bool blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal);
}

// Signals that come during a hold wait, all of them, and are not lost:
// release() throws one, the others go with it, and the mask is as before.
TEST(SignalHold, WhatComesMeanwhileIsThrownAtTheRelease) {
  int outcome = testing::exitWithin10s([] {
    SignalHold hold;
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::kill(::getpid(), signal);
    try {
      hold.release();
    } catch (const Subprocess::Interrupted& interrupted) {
      for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        if (blocked(signal)) return 2;
      }
      return interrupted.signal == SIGHUP || interrupted.signal == SIGINT ? 1 : 3;
    }
    return 4;
  });
  EXPECT_EQ(outcome, 1);

  // Nothing came: nothing thrown.
  EXPECT_EQ(testing::exitWithin10s([] {
              SignalHold hold;
              hold.release();
              return blocked(SIGINT) ? 2 : 0;
            }),
            0);
}

// A step that fails ends the hold without release(): a signal that came
// meanwhile, or one the step kept after an interruption it turned into its
// failure, waits until the program's edge has reported that failure, and
// then ends the program by its own default action.
TEST(SignalHold, WithoutTheReleaseASignalWaitsUntilTheFailureIsReported) {
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "came");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
      {
        SignalHold hold;
        if (kept) {
          hold.keep(SIGTERM);
        } else {
          ::kill(::getpid(), SIGTERM);
        }
      }
      if (blocked(SIGTERM) || ::write(report[1], "reported", 8) != 8) _exit(2);
      SignalHold::endByUnreleasedSignal();
      _exit(0);
    }
    ::close(report[1]);
    int status = testing::waitStatusWithin(child, 10s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    char said[16] = {};
    EXPECT_EQ(::read(report[0], said, sizeof said), 8);
    EXPECT_STREQ(said, "reported");
    ::close(report[0]);
  }

  // Nothing came, or the release took it: the edge goes on.
  EXPECT_EQ(testing::exitWithin10s([] {
              { SignalHold hold; }
              {
                SignalHold hold;
                ::kill(::getpid(), SIGTERM);
                try {
                  hold.release();
                } catch (const Subprocess::Interrupted&) {
                }
              }
              SignalHold::endByUnreleasedSignal();
              return 0;
            }),
            0);
}

// A wait for a lock that a hold awaits, with nothing held yet, ends at once
// by a signal, so that a held lock cannot keep the program from ending; the
// same wait once the hold holds something keeps the signal for the release.
TEST(SignalHold, WhileNothingIsHeldASignalEndsALockWaitAtOnce) {
  enum Phase { noHold, awaiting, holding, told };
  struct Case {
    const char* name;
    Phase phase;
    bool endsAtOnce;
  };
  const Case cases[] = {
      {"without a hold", noHold, true},
      {"a hold that awaits", awaiting, true},
      {"a hold that holds from the start", holding, false},
      {"a hold told that it holds", told, false},
  };
  const fs::path lockFile = fs::temp_directory_path() / ("marlowick-lock-" + crypto::newUUID());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<files::FileLock> held(std::in_place, lockFile, files::FileLock::Wait::block);
    pid_t child = ::fork();
    if (child == 0) {
      std::optional<SignalHold> hold;
      if (c.phase != noHold)
        hold.emplace(c.phase == holding ? SignalHold::Start::holding : SignalHold::Start::awaiting);
      if (c.phase == told) hold->holding();
      files::FileLock lock(lockFile, files::FileLock::Wait::block);
      try {
        if (hold) hold->release();
      } catch (const Subprocess::Interrupted& interrupted) {
        _exit(interrupted.signal == SIGINT ? 1 : 2);
      }
      _exit(0);
    }
    struct stat file {};
    ASSERT_EQ(::stat(lockFile.c_str(), &file), 0);
    ASSERT_TRUE(testing::within10s([&] { return testing::lockListed(file.st_ino, true); }));
    ASSERT_EQ(::kill(child, SIGINT), 0);
    if (c.endsAtOnce) {
      int status = testing::waitStatusWithin(child, 1s);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    } else {
      // Still waiting for the lock when it is let go.
      EXPECT_TRUE(testing::lockListed(file.st_ino, true));
      held.reset();
      int status = testing::waitStatusWithin(child, 10s);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    }
  }
  fs::remove(lockFile);
}

// One the program ignores or handles itself, or has blocked already, is not
// the hold's to keep or to throw.
TEST(SignalHold, SignalsTheCallerKeepsAreLeftAlone) {
  EXPECT_EQ(testing::exitWithin10s([] {
              ::signal(SIGHUP, SIG_IGN);
              sigset_t terminate;
              sigemptyset(&terminate);
              sigaddset(&terminate, SIGTERM);
              pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
              SignalHold hold;
              if (sigismember(&hold.signals(), SIGHUP) || sigismember(&hold.signals(), SIGTERM)) return 2;
              if (!sigismember(&hold.signals(), SIGINT) || !sigismember(&hold.signals(), SIGQUIT)) return 3;
              ::kill(::getpid(), SIGTERM);
              hold.release();
              return blocked(SIGTERM) ? 0 : 4;  // still pending, still the caller's
            }),
            0);
}

}  // namespace
}  // namespace marlowick::platform
