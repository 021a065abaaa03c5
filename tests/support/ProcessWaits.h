// Bounded waits on processes, so that a fault that hangs (a FIFO read, a
// child left running) fails a test instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace marlowick::testing {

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
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ADD_FAILURE() << "still running after 10 s";
  return -1;
}

// Whether `pid`, which is not this process's child, has ended within 10 s;
// a zombie that its new parent has not reaped yet counts as ended.
inline bool endsWithin10s(int pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    ::usleep(10'000);
  }
  return false;
}

}  // namespace marlowick::testing
