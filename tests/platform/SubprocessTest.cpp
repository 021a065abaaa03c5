#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/Crypto.h"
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
    try {
      Subprocess::run(c.executable, {}, {});
      ADD_FAILURE() << c.executable << " started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), c.error) << c.executable;
      EXPECT_NE(std::string(error.what()).find(c.executable.string()), std::string::npos);
    }
  }
  expectNoChildren();
  fs::remove_all(folder);
}

TEST(Subprocess, TimeOutTerminatesThenKillsAndReaps) {
  struct Case {
    const char* name;
    const char* script;
    int signal;
  };
  const Case cases[] = {
      // Ends on SIGTERM within the grace period: still a time-out.
      {"polite", "exec sleep 30", SIGTERM},
      // Ignores SIGTERM: killed when the grace period ends.
      {"stubborn", "trap '' TERM; while :; do sleep 0.05; done", SIGKILL},
  };
  for (const Case& c : cases) {
    Subprocess::Options options = piped();
    options.timeout = Subprocess::Timeout{150ms, 150ms};
    auto started = std::chrono::steady_clock::now();
    Subprocess::Result result = shell(c.script, options);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timedOut) << c.name;
    EXPECT_FALSE(result.succeeded()) << c.name;
    EXPECT_EQ(result.signal, c.signal) << c.name;
    EXPECT_GE(took, c.signal == SIGKILL ? 300ms : 150ms) << c.name;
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
    const char* script;  // $1: where the grandchild's ID goes
  };
  const Case cases[] = {
      {"both end on SIGTERM", "sleep 300 & echo $! >\"$1\"; exec sleep 30"},
      {"both ignore SIGTERM", "trap '' TERM; sleep 300 & echo $! >\"$1\"; while :; do sleep 0.05; done"},
      // The child leaves on SIGTERM; what ignores it is killed after.
      {"grandchild ignores SIGTERM", "(trap '' TERM; exec sleep 300) & echo $! >\"$1\"; exec sleep 30"},
  };
  for (const Case& c : cases) {
    fs::path pidFile = fs::temp_directory_path() / ("marlowick-grandchild-" + crypto::newUUID());
    Subprocess::Options options = piped();
    options.timeout = Subprocess::Timeout{300ms, 300ms};
    Subprocess::Result result = Subprocess::run("/bin/sh", {"-c", c.script, "sh", pidFile.string()}, options);
    EXPECT_TRUE(result.timedOut) << c.name;
    std::ifstream in(pidFile);
    int grandchild = 0;
    ASSERT_TRUE(in >> grandchild) << c.name;
    EXPECT_TRUE(testing::endsWithin10s(grandchild)) << c.name << ": " << grandchild << " is still running";
    ::kill(grandchild, SIGKILL);  // never left behind by a failing case
    fs::remove(pidFile);
    expectNoChildren();
  }
}

TEST(Subprocess, OnlyAChildThatMayBeStoppedLeadsAGroupOfItsOwn) {
  std::string ours = std::to_string(::getpgrp());
  Subprocess::Options options = piped();
  EXPECT_EQ(shell("ps -o pgid= -p $$ | tr -d ' '", options).output, ours + "\n") << "Ctrl-C still reaches it";
  options.timeout = Subprocess::Timeout{10s, 1s};
  Subprocess::Result timed = shell("echo $$; ps -o pgid= -p $$ | tr -d ' '", options);
  auto newline = timed.output.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(timed.output.substr(newline + 1), timed.output.substr(0, newline + 1));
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
  std::string probe = "for fd in " + std::to_string(leaky) + " " + std::to_string(sealed) +
                      "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; echo checked";
  Subprocess::Result descriptors = shell(probe, piped());

  ::close(leaky);
  ::close(sealed);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::signal(SIGINT, previousInt);
  ::signal(SIGPIPE, previousPipe);

  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(status.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << status.output;
  EXPECT_EQ(blocked, 0u);
  // glibc's posix_spawn leaves its two reserved signals (32 and 33, which no
  // program can use) ignored; every other signal is back at its default.
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << status.output;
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
