// Many marlowick processes and two marlowick-mcp servers change one store at
// once; every change any of them acknowledged must be there exactly once.
#include <map>
#include <set>
#include <thread>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;

constexpr int kChangesPerWorker = 50;
constexpr int kCliWorkers = 8;
constexpr int kMcpWorkers = 2;
constexpr int kWorkers = kCliWorkers + kMcpWorkers;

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
  value request(const std::string& method, value params) {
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
    return reply ? boost::json::parse(*reply) : value(nullptr);
  }

  // True when the tool call was answered without an error.
  bool callTool(const std::string& name, boost::json::object arguments) {
    value reply = request("tools/call", boost::json::object{{"name", name}, {"arguments", std::move(arguments)}});
    if (!reply.is_object()) return false;
    const value* result = reply.as_object().if_contains("result");
    return result && result->is_object() && result->as_object().contains("isError") && result->at("isError") == false;
  }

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

// What one worker did: the event IDs and evidence of the changes it was told
// were made, and anything that went wrong.
struct Acknowledged {
  std::vector<std::string> eventIDs;
  std::vector<std::string> evidence;
  std::vector<std::string> failures;
};

std::string eventID(int worker, int k) { return "w" + std::to_string(worker) + "-e" + std::to_string(k); }
std::string evidenceText(int worker, int k) { return "w" + std::to_string(worker) + "-proof" + std::to_string(k); }
std::string todoID(int worker) { return "T" + std::to_string(worker); }

// Even workers update their own todo (the revision they expect rises by one
// each time); odd workers report activity.
bool updatesTasks(int worker) { return worker % 2 == 0; }

TEST_F(CliTest, ConcurrentWritersLoseAndDuplicateNothing) {
  std::string todos;
  for (int w = 0; w < kWorkers; ++w) {
    todos += std::string(w ? "," : "") + R"({"id":")" + todoID(w) + R"(","description":"Work of one writer"})";
  }
  std::string planID = text(
      okJSON({"register-local-plan"}, R"({"title":"Shared","creationRequestKey":"shared","todos":[)" + todos + "]}")
          .at("id"));
  std::vector<std::string> runIDs;
  for (int w = 0; w < kWorkers; ++w) {
    runIDs.push_back(text(okJSON({"start-run", "--plan-id", planID, "--agent", "agent-" + std::to_string(w),
                                  "--session-id", "session-" + std::to_string(w)})
                              .at("id")));
  }

  std::vector<Acknowledged> acknowledged(kWorkers);
  auto cliWorker = [&](int w) {
    Acknowledged& mine = acknowledged[w];
    for (int k = 0; k < kChangesPerWorker; ++k) {
      std::vector<std::string> arguments =
          updatesTasks(w)
              ? std::vector<std::string>{"update-task",      "--run-id",   runIDs[w],     "--todo-id",
                                         todoID(w),          "--status",   "in_progress", "--evidence",
                                         evidenceText(w, k), "--event-id", eventID(w, k), "--expected-todo-revision",
                                         std::to_string(k)}
              : std::vector<std::string>{"activity", "--run-id",   runIDs[w],    "--message",
                                         "ping",     "--event-id", eventID(w, k)};
      Outcome outcome = cli(arguments);
      if (outcome.status == 0 && outcome.out == (updatesTasks(w) ? "updated\n" : "recorded\n")) {
        mine.eventIDs.push_back(eventID(w, k));
        if (updatesTasks(w)) mine.evidence.push_back(evidenceText(w, k));
      } else {
        mine.failures.push_back(outcome.err);
      }
    }
  };
  auto mcpWorker = [&](int w) {
    Acknowledged& mine = acknowledged[w];
    McpClient server(baseEnvironment());
    value init = server.request("initialize", boost::json::object{});
    if (!init.is_object() || !init.as_object().contains("result")) {
      mine.failures.push_back("initialize failed");
      return;
    }
    for (int k = 0; k < kChangesPerWorker; ++k) {
      bool ok = updatesTasks(w)
                    ? server.callTool("update_task", {{"runID", runIDs[w]},
                                                      {"todoID", todoID(w)},
                                                      {"status", "in_progress"},
                                                      {"evidence", boost::json::array{evidenceText(w, k)}},
                                                      {"eventID", eventID(w, k)},
                                                      {"expectedTodoRevision", k}})
                    : server.callTool("report_activity",
                                      {{"runID", runIDs[w]}, {"message", "ping"}, {"eventID", eventID(w, k)}});
      if (ok) {
        mine.eventIDs.push_back(eventID(w, k));
        if (updatesTasks(w)) mine.evidence.push_back(evidenceText(w, k));
      } else {
        mine.failures.push_back("tool call " + std::to_string(k) + " failed");
      }
    }
    if (int status = server.finish(); status != 0) mine.failures.push_back("server exit " + std::to_string(status));
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kCliWorkers; ++w) threads.emplace_back(cliWorker, w);
  for (int w = kCliWorkers; w < kWorkers; ++w) threads.emplace_back(mcpWorker, w);
  for (auto& thread : threads) thread.join();

  value snapshot = okJSON({"snapshot"});
  std::map<std::string, int> eventCounts;
  for (const auto& event : snapshot.at("events").as_array()) ++eventCounts[text(event.at("id"))];
  std::map<std::string, value> todosByID;
  for (const auto& todo : snapshot.at("plans").as_array()[0].at("todos").as_array()) {
    todosByID[text(todo.at("id"))] = todo;
  }

  std::size_t total = 0;
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE("writer " + std::to_string(w));
    const Acknowledged& mine = acknowledged[w];
    EXPECT_TRUE(mine.failures.empty()) << mine.failures.front();
    EXPECT_EQ(mine.eventIDs.size(), static_cast<std::size_t>(kChangesPerWorker));
    for (const std::string& id : mine.eventIDs) EXPECT_EQ(eventCounts[id], 1) << id;
    total += mine.eventIDs.size();
    if (!updatesTasks(w)) continue;
    const value& todo = todosByID.at(todoID(w));
    boost::json::array expected;
    for (const std::string& text : mine.evidence) expected.emplace_back(text);
    EXPECT_EQ(todo.at("evidence"), expected);
    EXPECT_EQ(todo.at("revision"), static_cast<std::int64_t>(mine.evidence.size()));
  }
  // Nothing beyond the run starts and the acknowledged changes.
  EXPECT_EQ(snapshot.at("events").as_array().size(), total + kWorkers);
}

}  // namespace
}  // namespace marlowick::clitest
