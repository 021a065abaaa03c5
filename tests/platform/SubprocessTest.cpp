#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Crypto.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"
#include "support/ProcessWaits.h"

namespace marlowick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Output = Subprocess::Output;

Subprocess::Result shell(const std::string& script, Subprocess::Options options = {}) {
  return Subprocess::run("/bin/sh", {"-c", script}, options);
}

Subprocess::Options piped(Subprocess::Errors errors = Subprocess::Errors::null) {
  Subprocess::Options options;
  options.output = Output::pipe;
  options.errors = errors;
  return options;
}

// No child of this test process is left unreaped.
void expectNoChildren() {
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Subprocess, OutputGoesWhereAsked) {
  struct Case {
    const char* name;
    Output output;
    Subprocess::Errors errors;
    const char* expected;
  };
  const Case cases[] = {
      {"pipe, errors dropped", Output::pipe, Subprocess::Errors::null, "out\n"},
      {"pipe, errors joined", Output::pipe, Subprocess::Errors::joined, "out\nerr\n"},
      {"file, errors dropped", Output::temporaryFile, Subprocess::Errors::null, "out\n"},
      {"file, errors joined", Output::temporaryFile, Subprocess::Errors::joined, "out\nerr\n"},
      {"null device", Output::null, Subprocess::Errors::joined, ""},
  };
  for (const Case& c : cases) {
    Subprocess::Options options;
    options.output = c.output;
    options.errors = c.errors;
    options.temporaryName = "marlowick-subprocess-" + crypto::newUUID();
    Subprocess::Result result = shell("echo out; echo err >&2", options);
    EXPECT_TRUE(result.succeeded()) << c.name;
    EXPECT_EQ(result.output, c.expected) << c.name;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / options.temporaryName)) << c.name;
  }
}

TEST(Subprocess, TemporaryOutputFileIsPrivateWhileTheChildRuns) {
  Subprocess::Options options;
  options.output = Output::temporaryFile;
  options.temporaryName = "marlowick-subprocess-" + crypto::newUUID();
  fs::path file = fs::temp_directory_path() / options.temporaryName;
  Subprocess::Result result = shell("stat -L -c '%a %s' /proc/self/fd/1; readlink /proc/self/fd/1", options);
  EXPECT_EQ(result.output, "600 0\n" + file.string() + "\n");
  EXPECT_FALSE(fs::exists(file));

  // A name already taken is refused rather than shared.
  std::FILE* squatter = std::fopen(file.c_str(), "w");
  ASSERT_NE(squatter, nullptr);
  std::fclose(squatter);
  EXPECT_THROW(shell("echo never", options), std::system_error);
  fs::remove(file);
}

TEST(Subprocess, InputIsFedOrTheNullDevice) {
  Subprocess::Options options = piped();
  EXPECT_EQ(Subprocess::run("/usr/bin/readlink", {"/proc/self/fd/0"}, options).output, "/dev/null\n");
  EXPECT_EQ(Subprocess::run("/bin/cat", {}, options).output, "");

  // Far more than a pipe holds in either direction: feeding and reading interleave.
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = '\n';
  options.input = big;
  EXPECT_EQ(Subprocess::run("/bin/cat", {}, options).output, big);

  options.input = "";
  EXPECT_EQ(Subprocess::run("/bin/cat", {}, options).output, "");
}

TEST(Subprocess, AChildThatStopsReadingDoesNotKillTheCaller) {
  // This test process does not ignore SIGPIPE: the write must fail quietly.
  ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  Subprocess::Options options;
  options.input = std::string(1 << 20, 'x');
  Subprocess::Result result = shell("head -c 1 >/dev/null", options);
  EXPECT_TRUE(result.succeeded());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Subprocess, EndingsAreReported) {
  struct Case {
    const char* script;
    int exitStatus;
    int signal;
  };
  const Case cases[] = {
      {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -KILL $$", -1, SIGKILL}, {"kill -TERM $$", -1, SIGTERM}};
  for (const Case& c : cases) {
    Subprocess::Result result = shell(c.script);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(result.signal, c.signal) << c.script;
    EXPECT_EQ(result.succeeded(), c.exitStatus == 0) << c.script;
    EXPECT_FALSE(result.timedOut);
  }
  expectNoChildren();
}

TEST(Subprocess, LaunchFailuresThrowAndStartNothing) {
  fs::path folder = fs::temp_directory_path() / ("marlowick-subprocess-" + crypto::newUUID());
  fs::create_directories(folder / "tool");
  std::FILE* plain = std::fopen((folder / "plain").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  struct Case {
    fs::path executable;
    std::errc error;
  };
  const Case cases[] = {{folder / "missing", std::errc::no_such_file_or_directory},
                        {folder / "tool", std::errc::permission_denied},
                        {folder / "plain", std::errc::permission_denied}};
  for (const Case& c : cases) {
    bool started = false;
    Subprocess::Options options;
    options.started = &started;
    try {
      Subprocess::run(c.executable, {}, options);
      ADD_FAILURE() << c.executable << " started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), c.error) << c.executable;
      EXPECT_NE(std::string(error.what()).find(c.executable.string()), std::string::npos);
    }
    EXPECT_FALSE(started) << c.executable;
  }
  expectNoChildren();
  fs::remove_all(folder);
}

// The first line of a file, or "" while it has none.
std::string firstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) && !in.eof() ? line : std::string();
}

// A time-out run of `script`, which writes a line to "$1" once it is ready
// (its traps set, what it starts started). A time-out that came before the
// child was ready tells nothing of the case, so the run is repeated with
// twice the wait until the child was ready first: a loaded machine only
// makes the test slower.
struct ReadyRun {
  Subprocess::Result result;
  std::string ready;  // the line the child wrote
  Subprocess::Timeout timeout;
  std::chrono::steady_clock::duration took;
};
ReadyRun timeOutOnceReady(const std::string& script, Subprocess::Timeout timeout) {
  for (int round = 0;; ++round, timeout.wait *= 2) {
    fs::path readyFile = fs::temp_directory_path() / ("marlowick-ready-" + crypto::newUUID());
    Subprocess::Options options = piped();
    options.timeout = timeout;
    auto started = std::chrono::steady_clock::now();
    Subprocess::Result result = Subprocess::run("/bin/sh", {"-c", script, "sh", readyFile.string()}, options);
    ReadyRun run{result, firstLine(readyFile), timeout, std::chrono::steady_clock::now() - started};
    fs::remove(readyFile);
    if (!run.ready.empty() || round == 8) return run;
  }
}

TEST(Subprocess, TimeOutTerminatesThenKillsAndReaps) {
  struct Case {
    const char* name;
    const char* script;
    int signal;
  };
  const Case cases[] = {
      // Ends on SIGTERM within the grace period: still a time-out.
      {"polite", "echo ready >\"$1\"; exec sleep 30", SIGTERM},
      // Ignores SIGTERM: killed when the grace period ends.
      {"stubborn", "trap '' TERM; echo ready >\"$1\"; while :; do sleep 0.05; done", SIGKILL},
  };
  for (const Case& c : cases) {
    ReadyRun run = timeOutOnceReady(c.script, Subprocess::Timeout{150ms, 150ms});
    ASSERT_EQ(run.ready, "ready") << c.name;
    EXPECT_TRUE(run.result.timedOut) << c.name;
    EXPECT_FALSE(run.result.succeeded()) << c.name;
    EXPECT_EQ(run.result.signal, c.signal) << c.name;
    EXPECT_GE(run.took, c.signal == SIGKILL ? run.timeout.wait + run.timeout.grace : run.timeout.wait) << c.name;
    expectNoChildren();
  }

  Subprocess::Options quick = piped();
  quick.timeout = Subprocess::Timeout{10s, 1s};
  Subprocess::Result result = shell("echo done", quick);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "done\n");
}

TEST(Subprocess, TimeOutEndsWhatTheChildStarted) {
  struct Case {
    const char* name;
    const char* script;  // $1: where the grandchild's ID goes once all is set
  };
  const Case cases[] = {
      {"both end on SIGTERM", "sleep 300 & echo $! >\"$1\"; exec sleep 30"},
      {"both ignore SIGTERM", "trap '' TERM; sleep 300 & echo $! >\"$1\"; while :; do sleep 0.05; done"},
      // The child leaves on SIGTERM; what ignores it is killed after.
      {"grandchild ignores SIGTERM",
       "sh -c 'trap \"\" TERM; echo $$ >\"$1\"; exec sleep 300' sh \"$1\" & exec sleep 30"},
  };
  for (const Case& c : cases) {
    ReadyRun run = timeOutOnceReady(c.script, Subprocess::Timeout{300ms, 300ms});
    EXPECT_TRUE(run.result.timedOut) << c.name;
    int grandchild = std::atoi(run.ready.c_str());
    ASSERT_GT(grandchild, 0) << c.name;
    EXPECT_TRUE(testing::endsWithin10s(grandchild)) << c.name << ": " << grandchild << " is still running";
    ::kill(grandchild, SIGKILL);  // never left behind by a failing case
    expectNoChildren();
  }
}

// The four signals by which a person or a caller ends a process, and what a
// shell calls them.
struct Ending {
  int signal;
  const char* name;
};
constexpr Ending kEndings[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};

// How a caller waits on its child: with a time-out, as marlowick waits on gh,
// interruptible without one, as it waits on `gh issue create`, or under a
// signal hold, as while it holds a publication lease.
struct Waiting {
  const char* name;
  std::optional<Subprocess::Timeout> timeout;
  bool interruptible = false;
  bool held = false;
};
const Waiting kTimed{"with a time-out", Subprocess::Timeout{10min, 1s}};
const Waiting kUntimed{"interruptible without a time-out", std::nullopt, true};
const Waiting kHeld{"under a signal hold", Subprocess::Timeout{10min, 1s}, false, true};

// A forked copy of this test that dumps no core when SIGQUIT ends it.
pid_t forkWithoutCore() {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  return pid;
}

// A caller (a forked copy of this test) waiting on a child. The child traps
// the four signals, writing the one it got to "$2" and leaving, or, when
// `stubborn`, ignores them. Its own child, started in the background,
// ignores SIGINT and SIGQUIT as a shell's background jobs do. "$1" gets
// that grandchild's ID once all is set.
class WaitingCaller {
 public:
  explicit WaitingCaller(const Waiting& waiting = kTimed, bool stubborn = false,
                         const std::function<void()>& prepare = {}) {
    options_.output = Output::temporaryFile;
    options_.temporaryName = "marlowick-subprocess-" + crypto::newUUID();
    options_.timeout = waiting.timeout;
    options_.interruptible = waiting.interruptible;
    const std::string script =
        std::string(stubborn ? "trap '' INT TERM HUP QUIT; "
                             : "for s in INT TERM HUP QUIT; do trap \"echo $s >'$2'; exit 7\" $s; done; ") +
        "sleep 300 & echo $! >\"$1\"; " + (stubborn ? "while :; do sleep 0.05; done" : "wait");
    pid_ = forkWithoutCore();
    if (pid_ == 0) {
      try {
        if (prepare) prepare();
        std::optional<SignalHold> hold;
        if (waiting.held) options_.hold = &hold.emplace();
        Subprocess::Result result =
            Subprocess::run("/bin/sh", {"-c", script, "sh", readyFile_.string(), caughtFile_.string()}, options_);
        _exit(result.exitStatus == 7 ? 70 : 71);
      } catch (const Subprocess::Interrupted& interrupted) {
        interrupted.endProcess();
      } catch (...) {
      }
      _exit(99);
    }
  }
  ~WaitingCaller() {
    // Never left behind by a failing case, a stubborn child included.
    pid_t group = grandchild_ > 0 ? ::getpgid(grandchild_) : -1;
    if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
    if (grandchild_ > 0) ::kill(grandchild_, SIGKILL);
    fs::remove(readyFile_);
    fs::remove(caughtFile_);
  }

  // The grandchild's ID once the child is ready; 0 if it never was.
  int waitUntilReady() {
    grandchild_ = std::atoi(testing::readyLine(readyFile_).c_str());
    return grandchild_;
  }
  pid_t pid() const { return pid_; }
  // The signal the child got, "" when none.
  std::string caught() const { return firstLine(caughtFile_); }
  fs::path temporaryFile() const { return fs::temp_directory_path() / options_.temporaryName; }

 private:
  fs::path readyFile_ = fs::temp_directory_path() / ("marlowick-ready-" + crypto::newUUID());
  fs::path caughtFile_ = fs::temp_directory_path() / ("marlowick-caught-" + crypto::newUUID());
  Subprocess::Options options_;
  pid_t pid_ = -1;
  int grandchild_ = 0;
};

TEST(Subprocess, SignalsThatWouldEndTheCallerEndTheChildsGroupFirst) {
  for (const Waiting& waiting : {kTimed, kUntimed, kHeld}) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(waiting.name) + ", " + ending.name);
      WaitingCaller caller(waiting);
      int grandchild = caller.waitUntilReady();
      ASSERT_GT(grandchild, 0);
      ASSERT_TRUE(fs::exists(caller.temporaryFile()));
      ASSERT_EQ(::kill(caller.pid(), ending.signal), 0);

      int status = testing::waitStatusWithin(caller.pid(), 60s);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal)
          << "the caller did not end by the signal; status " << status;
      EXPECT_EQ(caller.caught(), ending.name) << "the child was not told";
      EXPECT_TRUE(testing::endsWithin10s(grandchild)) << grandchild << " is still running";
      EXPECT_FALSE(fs::exists(caller.temporaryFile()));
    }
  }
}

// A child that ignores what it is passed on is killed after the grace, or at
// once at a second signal; the caller never waits for the time-out (ten
// minutes here, beyond the bound of the wait) and ends by the first signal.
TEST(Subprocess, AChildThatIgnoresTheSignalDoesNotHoldTheCaller) {
  struct Case {
    const char* name;
    Waiting waiting;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"after the time-out's grace", kTimed, {SIGINT}},
      {"after a grace of its own without a time-out", kUntimed, {SIGINT}},
      {"after the grace under a signal hold", kHeld, {SIGINT}},
      {"at a second signal", {"with a long grace", Subprocess::Timeout{10min, 10min}}, {SIGINT, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingCaller caller(c.waiting, true);
    int grandchild = caller.waitUntilReady();
    ASSERT_GT(grandchild, 0);
    for (int signal : c.signals) ASSERT_EQ(::kill(caller.pid(), signal), 0);

    int status = testing::waitStatusWithin(caller.pid(), 60s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_TRUE(testing::endsWithin10s(grandchild)) << grandchild << " is still running";
    EXPECT_FALSE(fs::exists(caller.temporaryFile()));
  }
}

// Under a hold, a signal that came before the child would start keeps it
// from starting, and one that came while a child ran that still succeeded
// leaves its result to the caller and waits for the hold's release().
// Without a hold, that run is interrupted like any other.
TEST(Subprocess, UnderAHoldASignalWaitsForWhatTheChildDid) {
  enum Outcome { runInterrupted = 1, releaseInterrupted, returnedUnheld };
  struct Case {
    const char* name;
    bool held;
    bool signalFirst;    // the signal comes before run()
    const char* script;  // "$1": a file it writes when it starts
    Outcome outcome;
  };
  const Case cases[] = {
      {"held before the child starts", true, true, "echo >\"$1\"; echo done", runInterrupted},
      {"held while a child that ignores it succeeds", true, false,
       "echo >\"$1\"; trap '' INT; kill -INT $PPID; echo done", releaseInterrupted},
      {"held while a child that ignores it fails", true, false, "echo >\"$1\"; trap '' INT; kill -INT $PPID; exit 3",
       runInterrupted},
      {"not held", false, false, "echo >\"$1\"; trap '' INT; kill -INT $PPID; echo done", runInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path started = fs::temp_directory_path() / ("marlowick-started-" + crypto::newUUID());
    int outcome = testing::exitWithin10s([&]() -> int {
      std::optional<SignalHold> hold;
      Subprocess::Options options = piped();
      options.interruptible = true;
      bool told = false;
      options.started = &told;
      if (c.held) options.hold = &hold.emplace();
      if (c.signalFirst) ::kill(::getpid(), SIGINT);
      Subprocess::Result result;
      try {
        result = Subprocess::run("/bin/sh", {"-c", c.script, "sh", started.string()}, options);
      } catch (const Subprocess::Interrupted& interrupted) {
        if (told == c.signalFirst) return 89;  // told it started exactly when it did
        return interrupted.signal == SIGINT ? runInterrupted : 90;
      }
      if (!told) return 88;
      if (result.output != "done\n") return 91;
      if (!hold) return returnedUnheld;
      try {
        hold->release();
      } catch (const Subprocess::Interrupted& interrupted) {
        return interrupted.signal == SIGINT ? releaseInterrupted : 92;
      }
      return 93;
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(fs::exists(started), !c.signalFirst) << "whether the child started";
    fs::remove(started);
  }
}

// For a child whose end would lose what it makes, the first signal that the
// hold keeps back waits: the child is not told, runs on, and its result,
// failure included, is the caller's to record; the signal comes with the
// release. A second signal ends the child at once, and the run is
// interrupted by the first.
TEST(Subprocess, UnderAHoldTheFirstSignalCanWaitForTheChild) {
  enum Outcome { released = 1, releasedAfterItsFailure, runInterrupted };
  struct Case {
    const char* name;
    const char* end;  // once it may finish
    std::vector<int> signals;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the child succeeds", "echo done", {SIGINT}, released},
      {"the child fails by itself", "exit 3", {SIGINT}, releasedAfterItsFailure},
      {"a second signal", "echo done", {SIGINT, SIGTERM}, runInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = fs::temp_directory_path() / ("marlowick-waits-" + crypto::newUUID());
    fs::create_directories(folder);
    // "$1": written once its traps are set; "$2": it may finish once this exists.
    const std::string script = "for s in INT TERM; do trap \"echo $s >>'" + (folder / "caught").string() +
                               "'\" $s; done; echo ready >\"$1\"; until [ -e \"$2\" ]; do sleep 0.05; done; " + c.end;
    pid_t caller = forkWithoutCore();
    if (caller == 0) {
      int outcome = 99;
      try {
        SignalHold hold;
        Subprocess::Options options = piped();
        options.hold = &hold;
        options.firstSignalWaits = [&](int signal) { std::ofstream(folder / "told") << signal << "\n"; };
        Subprocess::Result result = Subprocess::run(
            "/bin/sh", {"-c", script, "sh", (folder / "ready").string(), (folder / "go").string()}, options);
        bool done = result.exitStatus == 0 && result.output == "done\n";
        try {
          hold.release();
        } catch (const Subprocess::Interrupted& interrupted) {
          if (interrupted.signal == SIGINT)
            outcome = done ? released : result.exitStatus == 3 ? releasedAfterItsFailure : 98;
        }
      } catch (const Subprocess::Interrupted& interrupted) {
        if (interrupted.signal == SIGINT) outcome = runInterrupted;
      } catch (...) {
      }
      _exit(outcome);
    }
    ASSERT_EQ(testing::readyLine(folder / "ready"), "ready");
    for (int signal : c.signals) {
      ASSERT_EQ(::kill(caller, signal), 0);
      ASSERT_EQ(testing::readyLine(folder / "told"), std::to_string(SIGINT)) << "told of the first";
    }
    if (c.signals.size() == 1) std::ofstream(folder / "go") << "go\n";
    int status = testing::waitStatusWithin(caller, 60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.outcome) << "status " << status;
    EXPECT_FALSE(fs::exists(folder / "caught")) << "the child was told: " << firstLine(folder / "caught");
    fs::remove_all(folder);
  }
}

TEST(Subprocess, SignalsTheCallerIgnoresOrBlocksStayItsOwn) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"ignored", [] { ::signal(SIGINT, SIG_IGN); }},
      {"blocked",
       [] {
         sigset_t interrupt;
         sigemptyset(&interrupt);
         sigaddset(&interrupt, SIGINT);
         pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
       }},
  };
  for (const Case& c : cases) {
    WaitingCaller caller(kTimed, false, c.prepare);
    ASSERT_GT(caller.waitUntilReady(), 0) << c.name;
    ASSERT_EQ(::kill(caller.pid(), SIGINT), 0);
    // Then one that it does not keep: had the SIGINT been taken, it would be
    // taken first (a lower number), and the child would have got it.
    ASSERT_EQ(::kill(caller.pid(), SIGTERM), 0);
    int status = testing::waitStatusWithin(caller.pid(), 60s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << ": status " << status;
    EXPECT_EQ(caller.caught(), "TERM") << c.name;
  }
}

TEST(Subprocess, ARunGivesBackTheSignalStateItFound) {
  auto state = [] {
    std::string shown;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const Ending& ending : kEndings) {
      struct sigaction action {};
      ::sigaction(ending.signal, nullptr, &action);
      shown += std::string(ending.name) + (sigismember(&mask, ending.signal) ? " blocked" : " open") +
               (action.sa_handler == SIG_DFL ? " default; " : " changed; ");
    }
    return shown;
  };
  std::string before = state();
  Subprocess::Options options = piped();
  options.timeout = Subprocess::Timeout{10s, 1s};
  EXPECT_EQ(shell("echo done", options).output, "done\n");
  EXPECT_EQ(state(), before);
  options.output = Output::temporaryFile;
  options.temporaryName = "marlowick-subprocess-" + crypto::newUUID();
  EXPECT_THROW(Subprocess::run("/nonexistent/tool", {}, options), std::system_error);
  EXPECT_EQ(state(), before);
}

TEST(Subprocess, OnlyAChildThatMayBeStoppedLeadsAGroupOfItsOwn) {
  std::string ours = std::to_string(::getpgrp());
  Subprocess::Options options = piped();
  EXPECT_EQ(shell("ps -o pgid= -p $$ | tr -d ' '", options).output, ours + "\n") << "Ctrl-C still reaches it";
  auto leadsItsGroup = [&](const Subprocess::Options& stoppable) {
    Subprocess::Result result = shell("echo $$; ps -o pgid= -p $$ | tr -d ' '", stoppable);
    auto newline = result.output.find('\n');
    return newline != std::string::npos && result.output.substr(newline + 1) == result.output.substr(0, newline + 1);
  };
  options.interruptible = true;
  EXPECT_TRUE(leadsItsGroup(options)) << "interruptible";
  options.interruptible = false;
  options.timeout = Subprocess::Timeout{10s, 1s};
  EXPECT_TRUE(leadsItsGroup(options)) << "with a time-out";
}

TEST(Subprocess, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // The caller's state that must not reach the child.
  auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
  auto previousInt = ::signal(SIGINT, SIG_IGN);
  sigset_t usr1, previousMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);
  int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  int sealed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaky, 3);

  Subprocess::Result status = Subprocess::run("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, piped());
  // With a time-out, the caller holds back the signals it passes on while
  // the child runs; the child still starts with none held back.
  Subprocess::Options timed = piped();
  timed.timeout = Subprocess::Timeout{10s, 1s};
  Subprocess::Result timedStatus = Subprocess::run("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, timed);
  std::string probe = "for fd in " + std::to_string(leaky) + " " + std::to_string(sealed) +
                      "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; echo checked";
  Subprocess::Result descriptors = shell(probe, piped());

  ::close(leaky);
  ::close(sealed);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::signal(SIGINT, previousInt);
  ::signal(SIGPIPE, previousPipe);

  for (const Subprocess::Result* result : {&status, &timedStatus}) {
    unsigned long long blocked = 0, ignored = 0;
    ASSERT_EQ(std::sscanf(result->output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << result->output;
    EXPECT_EQ(blocked, 0u) << result->output;
    // glibc's posix_spawn leaves its two reserved signals (32 and 33, which no
    // program can use) ignored; every other signal is back at its default.
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << result->output;
  }
  EXPECT_EQ(descriptors.output, "checked\n");
}

TEST(Subprocess, ChildInheritsEnvironmentAndFolder) {
  ASSERT_EQ(::setenv("MARLOWICK_SUBPROCESS_PROBE", "a b", 1), 0);
  Subprocess::Result result = shell("printf '%s|%s' \"$MARLOWICK_SUBPROCESS_PROBE\" \"$(pwd -P)\"", piped());
  ::unsetenv("MARLOWICK_SUBPROCESS_PROBE");
  EXPECT_EQ(result.output, "a b|" + fs::current_path().string());
}

}  // namespace
}  // namespace marlowick::platform
