#include <gtest/gtest.h>

#include "core/model/ModelTesting.h"
#include "core/model/Todo.h"

namespace marlowick {
namespace {

using modeltest::at;
using modeltest::storeText;

TEST(TodoJson, MinimalObjectReadsDefaultsAndWritesTheAlwaysWrittenKeys) {
  Todo todo = json::decodeText<Todo>(R"({"id":"t1","description":"Do it"})");
  EXPECT_EQ(todo, Todo("t1", "Do it"));
  EXPECT_EQ(todo.status, TodoStatus::pending);
  EXPECT_EQ(todo.owner, TaskOwner::agent);
  // Unset optional keys are left out. acceptance, status, evidence, revision, owner and
  // evidenceRecords are written even when they hold their defaults.
  EXPECT_EQ(storeText(todo),
            R"({"id":"t1","description":"Do it","acceptance":"","status":"pending","evidence":[],"revision":0,)"
            R"("owner":"agent","evidenceRecords":[]})");
}

TEST(TodoJson, NullsReadAsDefaults) {
  // Every optional key is given as null and reads back as its default. The unknown key with an
  // object value is skipped.
  Todo todo = json::decodeText<Todo>(
      R"({"id":"t1","description":"d","acceptance":null,"status":null,"parentID":null,"stage":null,"evidence":null,)"
      R"("revision":null,"owner":null,"assignedRunID":null,"skipReason":null,"blockerReason":null,"ask":null,)"
      R"("evidenceRecords":null,"updatedAt":null,"unknown":{"x":1}})");
  EXPECT_EQ(todo, Todo("t1", "d"));
}

TEST(TodoJson, EveryFieldRoundTrips) {
  // Every field is set, so the written key list shows the complete order.
  Todo todo("t2", "Write the parser", "tests pass", TodoStatus::blocked, "t1", {"ran ctest"}, 4, "Build",
            TaskOwner::human);
  todo.assignedRunID = "R1";
  todo.skipReason = "n/a";
  todo.blockerReason = "needs a key";
  todo.ask = Ask{"Which key?", AskKind::unblock, {"prod", "dev"}, "vault"};
  todo.evidenceRecords = {{"log ok", "task_update", "R1", at("2026-03-01T10:00:00Z")},
                          {"seen", "session", std::nullopt, at("2026-03-01T10:01:00Z")}};
  todo.updatedAt = at("2026-03-01T10:02:00Z");
  std::string text = storeText(todo);
  EXPECT_EQ(modeltest::keysOf(text),
            (std::vector<std::string>{"id", "description", "acceptance", "status", "parentID", "stage", "evidence",
                                      "revision", "owner", "assignedRunID", "skipReason", "blockerReason", "ask",
                                      "evidenceRecords", "updatedAt"}));
  // The second record has no runID, and its key is left out rather than written as null.
  EXPECT_NE(text.find(R"("evidenceRecords":[{"text":"log ok","source":"task_update","runID":"R1",)"
                      R"("recordedAt":"2026-03-01T10:00:00Z"},{"text":"seen","source":"session",)"
                      R"("recordedAt":"2026-03-01T10:01:00Z"}])"),
            std::string::npos)
      << text;
  EXPECT_EQ(json::decodeText<Todo>(text), todo);
}

TEST(TodoJson, RefusesWhatItCannotRead) {
  // Each case is refused: a missing id, a null required description, a status or owner outside the
  // vocabulary or in the wrong case, a revision given as a string or a fraction, evidence as a
  // single string, a record or ask missing a required key, and a timestamp with fractional
  // seconds.
  const char* cases[] = {
      R"({"description":"d"})",
      R"({"id":"t","description":null})",
      R"({"id":"t","description":"d","status":"done"})",
      R"({"id":"t","description":"d","status":"Pending"})",
      R"({"id":"t","description":"d","owner":"robot"})",
      R"({"id":"t","description":"d","revision":"1"})",
      R"({"id":"t","description":"d","revision":1.5})",
      R"({"id":"t","description":"d","evidence":"one"})",
      R"({"id":"t","description":"d","evidenceRecords":[{"text":"x","source":"s"}]})",
      R"({"id":"t","description":"d","ask":{"text":"x"}})",
      R"({"id":"t","description":"d","updatedAt":"2026-01-01T00:00:00.5Z"})",
  };
  for (const char* text : cases) EXPECT_THROW(json::decodeText<Todo>(text), json::DecodeError) << text;
}

TEST(Todo, ResolvedMeansCompletedOrSkipped) {
  const std::pair<TodoStatus, bool> cases[] = {{TodoStatus::pending, false},
                                               {TodoStatus::inProgress, false},
                                               {TodoStatus::blocked, false},
                                               {TodoStatus::completed, true},
                                               {TodoStatus::skipped, true}};
  for (auto [status, resolved] : cases) {
    Todo todo("t", "d", "", status);
    todo.ask = Ask{"Help?", AskKind::unblock};
    EXPECT_EQ(todo.isResolved(), resolved) << toString(status);
  }
}

}  // namespace
}  // namespace marlowick
