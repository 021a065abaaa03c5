// A marlowick-mcp server driven by a test as a client would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <map>
#include <optional>
#include <string>

#include "CliTesting.h"

namespace marlowick::clitest {

// A server spoken to in raw JSON-RPC lines, one request at a time.
class McpClient {
 public:
  McpClient(const std::map<std::string, std::optional<std::string>>& environment) {
    ignoreSigpipe();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_ = spawn(MARLOWICK_MCP, {}, environmentWith(environment), actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // Closing its input ends the server; its exit status is the result.
  int finish() {
    ::close(input_);
    input_ = -1;
    int status = waitForExit(pid_);
    pid_ = -1;
    return status;
  }

  ~McpClient() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }

  // Sends one request and returns the reply, or null when the server is gone.
  boost::json::value request(const std::string& method, boost::json::value params) {
    boost::json::object message{{"jsonrpc", "2.0"}, {"id", ++lastID_}, {"method", method}};
    message["params"] = std::move(params);
    std::string line = boost::json::serialize(message) + "\n";
    std::string_view pending = line;
    while (!pending.empty()) {
      ssize_t n = ::write(input_, pending.data(), pending.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return nullptr;
      pending.remove_prefix(static_cast<std::size_t>(n));
    }
    std::optional<std::string> reply = readLine();
    return reply ? boost::json::parse(*reply) : boost::json::value(nullptr);
  }

  // True when the tool call was answered without an error.
  bool callTool(const std::string& name, boost::json::object arguments) {
    boost::json::value result = toolResult(name, std::move(arguments));
    return result.is_object() && result.as_object().contains("isError") && result.at("isError") == false;
  }

  // The result of a tool call, or null when there is none.
  boost::json::value toolResult(const std::string& name, boost::json::object arguments) {
    boost::json::value reply =
        request("tools/call", boost::json::object{{"name", name}, {"arguments", std::move(arguments)}});
    const boost::json::value* result = reply.is_object() ? reply.as_object().if_contains("result") : nullptr;
    return result ? *result : boost::json::value(nullptr);
  }

  pid_t pid() const { return pid_; }

 private:
  std::optional<std::string> readLine() {
    for (;;) {
      if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::int64_t lastID_ = 0;
  std::string buffer_;
};

}  // namespace marlowick::clitest
