// Runs the built programs as real child processes for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// Whether the tests, and so the programs they run, are built with
// AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define MARLOWICK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARLOWICK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef MARLOWICK_ADDRESS_SANITIZER
#define MARLOWICK_ADDRESS_SANITIZER 0
#endif

namespace marlowick::clitest {

namespace fs = std::filesystem;

inline constexpr bool kAddressSanitizer = MARLOWICK_ADDRESS_SANITIZER;

// `terminal` is a pseudo-terminal in raw mode: the child sees a terminal, and
// its bytes arrive as written, with no carriage return added.
enum class StdoutTarget { pipe, closed, devFull, brokenPipe, terminal };

struct Invocation {
  std::vector<std::string> arguments;
  std::string input;
  StdoutTarget stdoutTarget = StdoutTarget::pipe;
  // Replaces variables of the test's own environment; nullopt removes one.
  std::map<std::string, std::optional<std::string>> environment;
  // Only a guard against a hung child: how long it may print nothing at all.
  std::chrono::seconds quietLimit{60};
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Variables as "NAME=value" strings, with the overrides applied.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (!overrides.contains(std::string(text.substr(0, text.find('='))))) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// A child with the given standard streams; the parent's ignored SIGPIPE is
// reset so that the child's own handling is what the tests see. One that
// `leadsGroup` is in a process group of its own, as a shell's foreground job
// is, so that a test can signal the group as a terminal's Ctrl-C does.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, posix_spawn_file_actions_t& actions,
                   bool leadsGroup = false) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvStrings) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environment;
  std::vector<char*> envp;
  for (auto& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (leadsGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + " failed");
  return pid;
}

inline int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void ignoreSigpipe() {
  // Writing to a child that has already exited must fail, not kill the test.
  static const bool done = (::signal(SIGPIPE, SIG_IGN), true);
  (void)done;
}

// Both ends of a new pseudo-terminal, the terminal's end in raw mode.
inline void openRawPseudoTerminal(int ends[2]) {
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (ends[1] < 0 || ::tcgetattr(ends[1], &mode) != 0) throw std::runtime_error("no pseudo-terminal");
  ::cfmakeraw(&mode);
  if (::tcsetattr(ends[1], TCSANOW, &mode) != 0) throw std::runtime_error("no pseudo-terminal");
}

// Runs the program to its end: feeds the input, collects both outputs.
inline Outcome runProgram(const std::string& program, const Invocation& invocation) {
  ignoreSigpipe();
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Read and written like a pipe's ends; once the child is gone, reading fails.
  if (invocation.stdoutTarget == StdoutTarget::terminal) {
    openRawPseudoTerminal(out);
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  switch (invocation.stdoutTarget) {
    case StdoutTarget::pipe:
    case StdoutTarget::brokenPipe:
    case StdoutTarget::terminal:
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      break;
    case StdoutTarget::closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
    case StdoutTarget::devFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  // No reader at all: the child's first write meets a broken pipe.
  if (invocation.stdoutTarget == StdoutTarget::brokenPipe) ::close(out[0]);
  pid_t pid = spawn(program, invocation.arguments, environmentWith(invocation.environment), actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  Outcome outcome;
  std::string_view pending = invocation.input;
  int inputFd = in[1];
  if (pending.empty()) {
    ::close(inputFd);
    inputFd = -1;
  }
  int outFd = invocation.stdoutTarget == StdoutTarget::brokenPipe ? -1 : out[0];
  int errFd = err[0];
  while (inputFd >= 0 || outFd >= 0 || errFd >= 0) {
    pollfd fds[3] = {{inputFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int ready = ::poll(fds, 3, static_cast<int>(std::chrono::milliseconds(invocation.quietLimit).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      throw std::runtime_error("child hung");
    }
    if (inputFd >= 0 && fds[0].revents) {
      ssize_t n = ::write(inputFd, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 || pending.empty()) {
        ::close(inputFd);
        inputFd = -1;
      }
    }
    int* readers[2] = {&outFd, &errFd};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    for (int i = 0; i < 2; ++i) {
      if (*readers[i] < 0 || !fds[i + 1].revents) continue;
      char buffer[65536];
      ssize_t n = ::read(*readers[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(*readers[i]);
        *readers[i] = -1;
      }
    }
  }
  outcome.status = waitForExit(pid);
  return outcome;
}

// A temporary folder holding the store, and an isolated default location.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "marlowick-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    store_ = root_ / "data" / "store-v3.json";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& store() const { return store_; }
  const fs::path& root() const { return root_; }

  // The variables every invocation gets: the test store, and a home and data
  // folder of its own so that the default location is never the user's.
  std::map<std::string, std::optional<std::string>> baseEnvironment() const {
    return {{"MARLOWICK_STORE", store_.string()},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "xdg").string()}};
  }

  Outcome cli(std::vector<std::string> arguments, std::string input = {},
              StdoutTarget target = StdoutTarget::pipe) const {
    return runProgram(MARLOWICK_CLI, {std::move(arguments), std::move(input), target, baseEnvironment()});
  }

  // Runs a command that must succeed and returns its standard output.
  std::string ok(std::vector<std::string> arguments, std::string input = {}) const {
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    Outcome outcome = cli(std::move(arguments), std::move(input));
    EXPECT_EQ(outcome.status, 0) << shown << "\n" << outcome.err;
    EXPECT_EQ(outcome.err, "") << shown;
    return outcome.out;
  }

  boost::json::value okJSON(std::vector<std::string> arguments, std::string input = {}) const {
    return boost::json::parse(ok(std::move(arguments), std::move(input)));
  }

  // Runs a command that must fail and returns its whole standard error.
  std::string fails(std::vector<std::string> arguments, std::string input = {}) const {
    Outcome outcome = cli(std::move(arguments), std::move(input));
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(outcome.out, "");
    return outcome.err;
  }

 private:
  fs::path root_;
  fs::path store_;
};

inline std::string text(const boost::json::value& v) { return std::string(v.as_string()); }

}  // namespace marlowick::clitest
