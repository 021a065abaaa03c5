// Drives the built marlowick-mcp over real pipes, byte for byte as a client would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BytesRead.h"
#include "CliTesting.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"

extern char** environ;

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using boost::json::value;

// Long enough for any machine; only stops a hung server from hanging the suite.
constexpr int kHangGuardMs = 60'000;

class McpProcess {
 public:
  explicit McpProcess(const fs::path& store) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> environment{"MARLOWICK_STORE=" + store.string()};
    for (char** entry = environ; *entry; ++entry) {
      if (std::string_view(*entry).rfind("MARLOWICK_STORE=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = MARLOWICK_MCP;
    char* argv[] = {program.data(), nullptr};
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }

  ~McpProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
    ::close(error_);
  }

  // Writes the bytes as given; a server that already left makes this a no-op.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(input_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next reply line without its line feed, or none when the server closed its output.
  std::optional<std::string> readLine() {
    for (;;) {
      if (auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      pollfd descriptor{output_, POLLIN, 0};
      if (::poll(&descriptor, 1, kHangGuardMs) <= 0) throw std::runtime_error("no reply from the server");
      char buffer[4096];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        EXPECT_EQ(pending_, "") << "output ended inside a line";
        return std::nullopt;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  value readReply() {
    auto line = readLine();
    if (!line) throw std::runtime_error("the server closed its output");
    return json::parse(*line);
  }

  // Every remaining reply line, then the exit status; standard error in `stderrText`.
  int finish(std::vector<std::string>* rest = nullptr) {
    closeInput();
    while (auto line = readLine()) {
      if (rest) rest->push_back(*line);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(error_, buffer, sizeof buffer)) > 0) stderrText.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    struct rusage usage {};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    peakBytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stderrText;
  // The server's peak resident memory, once finished; never less than this
  // test process's own, since posix_spawn shares the parent's memory until exec.
  std::size_t peakBytes = 0;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string pending_;
};

class McpWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a server that has left must not take the test with it
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_ = fs::temp_directory_path() / ("marlowick-mcp-wire-" + crypto::newUUID());
  fs::path store_ = root_ / "store-v3.json";
};

constexpr std::string_view kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                                         "\n";

TEST_F(McpWireTest, InvalidLinesEndTheServerWithStatus1AfterTheErrorLine) {
  for (std::string_view bad : {"", "   ", "42", "\"text\"", "true", "{\"id\":", "{\"id\":1,\"method\":\"\xff\"}"}) {
    SCOPED_TRACE(std::string(bad));
    McpProcess server(store_);
    server.send(kInitialize);
    server.send(std::string(bad) + "\n");
    server.send(kInitialize);  // never read
    EXPECT_EQ(server.readReply().at("id"), value(1));
    std::vector<std::string> rest;
    EXPECT_EQ(server.finish(&rest), 1);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(server.stderrText.rfind("marlowick-mcp: ", 0), 0u) << server.stderrText;
    EXPECT_EQ(server.stderrText.find('\n'), server.stderrText.size() - 1) << server.stderrText;
  }
}

// A line that never ends is refused as a document over its limit once it is
// one byte past it, so the limit, not the line, bounds the server's memory.
TEST_F(McpWireTest, AnEndlessLineEndsTheServerBeforeItIsHeldWhole) {
  constexpr std::size_t kLineBytes = 600'000'000;
  static_assert(kLineBytes > json::Document::kMaxTextBytes + 1);
  McpProcess server(store_);
  server.send(kInitialize);
  EXPECT_EQ(server.readReply().at("id"), value(1));
  // A piece at a time, so that this process stays small; once the server has
  // left, each write fails at once.
  const std::string piece(1'000'000, 'a');
  for (std::size_t sent = 0; sent < kLineBytes; sent += piece.size()) server.send(piece);
  std::vector<std::string> rest;
  EXPECT_EQ(server.finish(&rest), 1);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(server.stderrText, "marlowick-mcp: " + std::string(testing::kTooLarge) + "\n");
  // The sanitizer's shadow memory and quarantine are not the program's.
  if (!clitest::kAddressSanitizer) {
    EXPECT_LT(server.peakBytes, kLineBytes);
  }
}

TEST_F(McpWireTest, ATopLevelArrayEndsTheServerWithStatus0AndNoReply) {
  McpProcess server(store_);
  server.send(kInitialize);
  server.send(R"([{"jsonrpc":"2.0","id":2,"method":"initialize"}])"
              "\n");
  server.send(kInitialize);
  std::vector<std::string> rest;
  EXPECT_EQ(server.finish(&rest), 0);
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_EQ(server.stderrText, "");
}

TEST_F(McpWireTest, IgnoredLinesNotificationsAndCarriageReturns) {
  McpProcess server(store_);
  server.send("{}\n");
  server.send(R"({"jsonrpc":"2.0","id":5,"method":7})"
              "\n");
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
              "\n");
  server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})"
              "\n");
  server.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"health"}})"
              "\n");
  server.send(R"({"jsonrpc":"2.0","id":"last","method":"tools/call","params":{"name":"health"}})"
              "\r\n");
  std::vector<std::string> replies;
  EXPECT_EQ(server.finish(&replies), 0);
  ASSERT_EQ(replies.size(), 1u);
  value reply = json::parse(replies[0]);
  EXPECT_EQ(reply.at("id"), value("last"));
  EXPECT_EQ(reply.at("result").at("structuredContent").at("schemaVersion"), value(5));
  EXPECT_EQ(server.stderrText, "");
}

TEST_F(McpWireTest, AnswersEachLineBeforeTheNextAndExitsAtEndOfInput) {
  McpProcess server(store_);
  // Each reply must arrive while the input is still open: nothing waits for more lines.
  server.send(kInitialize);
  value initialize = server.readReply();
  EXPECT_EQ(initialize.at("result").at("protocolVersion"), value("2025-06-18"));

  server.send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"register_local_plan","arguments":{"title":"Wire","creationRequestKey":"wire-1","workspacePath":"/tmp/w","todos":[{"id":"A","description":"Do"}]}}})"
      "\n");
  auto line = server.readLine();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"(\\\/tmp\\\/w)"), std::string::npos) << "slashes are escaped, also inside the text";
  value registered = json::parse(*line);
  EXPECT_EQ(registered.at("result").at("isError"), value(false));
  EXPECT_TRUE(registered.at("result").at("structuredContent").at("updatedAt").is_number());

  server.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_local_plans","arguments":{}}})"
              "\n");
  value listed = server.readReply();
  EXPECT_FALSE(listed.at("result").as_object().contains("structuredContent"));
  EXPECT_EQ(json::parse(listed.at("result").at("content").at(0).at("text").as_string()).as_array().size(), 1u);

  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(server.stderrText, "");
}

// A running server keeps what it read or wrote last; whatever another process
// writes between two of its calls must still be seen, and kept.
TEST_F(McpWireTest, AWarmServerSeesWhatAnotherProcessWroteBetweenItsCalls) {
  McpProcess server(store_);
  int id = 1;
  auto call = [&](const std::string& tool, const std::string& arguments) {
    server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/call","params":{"name":")" +
                tool + R"(","arguments":)" + arguments + "}}\n");
    value result = server.readReply().at("result");
    EXPECT_EQ(result.at("isError"), value(false)) << result;
    return result;
  };
  auto cli = [&](std::vector<std::string> arguments) {
    clitest::Outcome outcome = clitest::runProgram(
        MARLOWICK_CLI, {std::move(arguments), "", clitest::StdoutTarget::pipe, {{"MARLOWICK_STORE", store_.string()}}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  };

  value plan = call("register_local_plan",
                    R"({"title":"Shared","creationRequestKey":"shared-1","todos":[{"id":"A","description":"Do"}]})")
                   .at("structuredContent");
  std::string planID(plan.at("id").as_string());
  cli({"archive-plan", "--plan-id", planID});
  value seen = call("get_plan", R"({"planID":")" + planID + R"("})").at("structuredContent");
  EXPECT_TRUE(seen.at("archivedAt").is_number()) << seen;

  call("set_tracking_settings", R"({"askAtSessionStart":true})");
  EXPECT_TRUE(json::parse(cli({"get-plan", "--plan-id", planID})).as_object().contains("archivedAt"));
  EXPECT_EQ(json::parse(cli({"quorin", "status"})).at("askAtSessionStart"), value(true));
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(McpWireTest, AStoreThatCannotBeOpenedEndsTheServerBeforeAnyLine) {
  std::ofstream(store_) << R"({"schemaVersion":6,"plans":[],"runs":[],"events":[],"outbox":[]})";
  McpProcess server(store_);
  server.send(kInitialize);
  std::vector<std::string> replies;
  EXPECT_EQ(server.finish(&replies), 1);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(server.stderrText, "marlowick-mcp: Conflict: store schema 6 is newer than this app supports\n");
}

// The server on a store path that holds a FIFO, its standard error joined to
// its output; stopped after a minute.
platform::Subprocess::Result runOnFifo(const fs::path& store) {
  platform::Subprocess::Options options;
  options.input = std::string(kInitialize);
  options.output = platform::Subprocess::Output::pipe;
  options.errors = platform::Subprocess::Errors::joined;
  options.timeout = platform::Subprocess::Timeout{std::chrono::seconds(60), std::chrono::seconds(1)};
  return platform::Subprocess::run("/usr/bin/env", {"MARLOWICK_STORE=" + store.string(), MARLOWICK_MCP}, options);
}

// A FIFO at the store's path: the server says so and ends; it fails the test
// when it is still running after a minute.
TEST_F(McpWireTest, AFifoInPlaceOfTheStoreEndsTheServerWithAClearError) {
  ASSERT_EQ(::mkfifo(store_.c_str(), 0600), 0);
  platform::Subprocess::Result result = runOnFifo(store_);
  EXPECT_FALSE(result.timedOut) << "still running after a minute";
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, "marlowick-mcp: " + store_.string() + ": Not a regular file\n");
}

// The error line quotes the store's path, which may hold any byte but "/" and
// NUL: its control and format characters are escaped, so the line stays one
// line in the order written.
TEST_F(McpWireTest, TheErrorLineEscapesControlCharactersItQuotes) {
  fs::path folder = root_ / "s\x1b[2J\r\nmarlowick-mcp: forged\x7f\u009b \u202Egnp.";
  fs::create_directories(folder);
  fs::path store = folder / "store-v3.json";
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  platform::Subprocess::Result result = runOnFifo(store);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(
      result.output,
      "marlowick-mcp: " + root_.string() +
          "/s\\u001B[2J\\r\\nmarlowick-mcp: forged\\u007F\\u009B \\u202Egnp./store-v3.json: Not a regular file\n");
}

}  // namespace
}  // namespace marlowick
