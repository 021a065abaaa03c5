#pragma once

// A benchmarked program as a client meets it: spawned with posix_spawn, its
// standard input and output on pipes or on /dev/null, standard error shared.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace marlowick::bench {

class ChildProcess {
 public:
  // With a store, MARLOWICK_STORE names it in place of the caller's. A child
  // expected to fail may have its standard error on /dev/null.
  ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments,
               const std::filesystem::path* store, bool pipes, bool silenceErrors = false) {
    std::vector<std::string> environment;
    if (store) environment.push_back("MARLOWICK_STORE=" + store->string());
    for (char** entry = environ; *entry; ++entry) {
      if (!store || !std::string_view(*entry).starts_with("MARLOWICK_STORE=")) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes) {
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (silenceErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      input_ = in[1];
      output_ = out[0];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  }
  ~ChildProcess() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(input_, line.data(), line.size());
      if (n <= 0) throw std::runtime_error("the program stopped reading");
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string readLine() {
    for (;;) {
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      char buffer[65536];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the program closed its output");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace marlowick::bench
