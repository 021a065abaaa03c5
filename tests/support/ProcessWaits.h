// Bounded waits on processes, so that a fault that hangs (a FIFO read, a
// child left running) fails a test instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace marlowick::testing {

// The wait status of this process's child `child` once it ends. One still
// running after `bound` is killed, the test fails, and the result is -1.
inline int waitStatusWithin(pid_t child, std::chrono::seconds bound) {
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < deadline;) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    ::usleep(10'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ADD_FAILURE() << "still running after " << bound.count() << " s";
  return -1;
}

// Runs `body` in a forked child and gives the status it exits with (an
// exception that escapes it gives 99). A child still running after 10 s is
// killed, the test fails, and the result is -1.
inline int exitWithin10s(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int status = waitStatusWithin(child, std::chrono::seconds(10));
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The state and process group of the process that /proc/<pid>/stat at
// `stat` describes; nothing when it is gone.
struct ProcessState {
  char state = 0;  // 'Z' for a zombie, which has ended
  int group = 0;
};
inline std::optional<ProcessState> processState(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line) || line.rfind(')') == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  ProcessState process;
  int parent = 0;
  if (!(fields >> process.state >> parent >> process.group)) return std::nullopt;
  return process;
}

// Whether `ended` holds within 10 s; a process being killed on a loaded
// machine takes a moment to end.
inline bool within10s(const std::function<bool()>& ended) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline;) {
    if (ended()) return true;
    ::usleep(10'000);
  }
  return ended();
}

// Whether `pid`, which is not this process's child, has ended within 10 s;
// a zombie that its new parent has not reaped yet counts as ended.
inline bool endsWithin10s(int pid) {
  return within10s([pid] {
    std::optional<ProcessState> process = processState("/proc/" + std::to_string(pid) + "/stat");
    return !process || process->state == 'Z';
  });
}

// The processes of process group `group` that have not ended.
inline std::vector<int> groupMembers(int group) {
  std::vector<int> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::optional<ProcessState> process = processState(entry.path() / "stat");
    if (process && process->group == group && process->state != 'Z') {
      members.push_back(std::stoi(entry.path().filename()));
    }
  }
  return members;
}

// Whether every process of process group `group` has ended within 10 s.
inline bool groupEndsWithin10s(int group) {
  return within10s([group] { return groupMembers(group).empty(); });
}

// Waits until the file at `path` holds a whole line (a child writes one
// once it is ready) and returns it without its newline; an empty result
// means it never came. So a test acts on a child that is where it should
// be, however slowly it got there; the minute bounds only a child that
// never gets there.
inline std::string readyLine(const std::filesystem::path& path) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < deadline;) {
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
    ::usleep(10'000);
  }
  ADD_FAILURE() << path << " never showed that its writer was ready";
  return {};
}

}  // namespace marlowick::testing
