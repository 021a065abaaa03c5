// Many marlowick processes and two marlowick-mcp servers change one store at
// once; every change any of them acknowledged must be there exactly once.
#include <map>
#include <set>
#include <thread>

#include "CliTesting.h"
#include "McpClient.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;

constexpr int kChangesPerWorker = 50;
constexpr int kCliWorkers = 8;
constexpr int kMcpWorkers = 2;
constexpr int kWorkers = kCliWorkers + kMcpWorkers;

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
