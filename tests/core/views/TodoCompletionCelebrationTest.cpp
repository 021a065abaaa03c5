#include <gtest/gtest.h>

#include "core/views/TodoCompletionCelebration.h"
#include "core/views/ViewsTesting.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

using namespace viewtest;
using modeltest::storeText;

TEST(TodoCompletionCelebration, BuildsIdentityAndPlanFacts) {
  Todo t = todo("t", TodoStatus::completed);
  t.revision = 3;
  Plan plan = gitHubPlan("p", {t, todo("n")}, "Ship it");

  TodoCompletionCelebration done(plan, t, "Started x", false);
  EXPECT_EQ(done.id, "p:t:3");
  EXPECT_EQ(done.planID, "p");
  EXPECT_EQ(done.planTitle, "Ship it");
  EXPECT_EQ(done.planSubtitle, "o/r #7");
  EXPECT_EQ(done.todoDescription, "Do t");
  EXPECT_EQ(done.startingDescription, "Started x");
  EXPECT_FALSE(done.isStartOnly());
  EXPECT_EQ(storeText(done),
            R"({"id":"p:t:3","planID":"p","planTitle":"Ship it","planSubtitle":"o\/r #7","todoID":"t",)"
            R"("todoDescription":"Do t","startingDescription":"Started x",)"
            R"("nextTask":{"id":"n","description":"Do n","status":"pending"}})");

  // A start-only celebration adds :start to the id, keeps the starting description and carries no
  // next or following task.
  TodoCompletionCelebration start(plan, t, "Started x", true);
  EXPECT_EQ(start.id, "p:t:3:start");
  EXPECT_EQ(start.startingDescription, "Started x");
  EXPECT_EQ(start.nextTask, std::nullopt);
  EXPECT_EQ(start.followingTask, std::nullopt);
  EXPECT_TRUE(start.isStartOnly());
  EXPECT_NE(storeText(start).find(R"("announcesStartOnly":true})"), std::string::npos);

  Plan colons = localPlan("local:a", {});
  Todo odd = todo("x:y");
  // Colons already inside the ids are copied unchanged: local:a, x:y and revision 0 give
  // local:a:x:y:0.
  EXPECT_EQ(TodoCompletionCelebration(colons, odd, std::nullopt, false).id, "local:a:x:y:0");
}

TEST(TodoCompletionCelebration, ChoosesNextAndFollowingTasks) {
  const auto pending = TodoStatus::pending;
  const auto inProgress = TodoStatus::inProgress;
  const auto blocked = TodoStatus::blocked;
  const auto completed = TodoStatus::completed;
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::optional<std::string> nextTodoID;
    std::optional<std::string> next;
    std::optional<std::string> following;
  } cases[] = {
      {"in progress beats an earlier pending; following never looks back",
       {todo("a", completed), todo("b", pending), todo("c", inProgress), todo("d", pending)},
       std::nullopt,
       "c",
       "d"},
      {"selected blocked todo is next",
       {todo("a", completed), todo("b", pending), todo("x", blocked), todo("y", blocked), todo("z", inProgress)},
       "x",
       "x",
       "z"},
      {"selection of the celebrated todo is ignored",
       {todo("b", pending), todo("a", inProgress), todo("c", pending)},
       "a",
       "b",
       "c"},
      {"first pending when nothing is in progress",
       {todo("a", completed), todo("b"), todo("c")},
       std::nullopt,
       "b",
       "c"},
      {"nothing left",
       {todo("a", completed), todo("b", TodoStatus::skipped), todo("c", blocked)},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"no following after the last",
       {todo("a", completed), todo("b"), todo("c", completed)},
       std::nullopt,
       "b",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = localPlan("P", c.todos);
    plan.nextTodoID = c.nextTodoID;
    Todo celebrated = *std::ranges::find(plan.todos, std::string("a"), &Todo::id);
    TodoCompletionCelebration celebration(plan, celebrated, std::nullopt, false);
    EXPECT_EQ(celebration.nextTask ? std::optional(celebration.nextTask->id) : std::nullopt, c.next);
    EXPECT_EQ(celebration.followingTask ? std::optional(celebration.followingTask->id) : std::nullopt, c.following);
    if (c.nextTodoID == "x") {
      EXPECT_EQ(celebration.nextTask->status, TodoStatus::blocked);
    }
  }
}

TEST(TodoCompletionCelebration, DecodesOptionalKeysAsAbsentAndRequiresTheRest) {
  const std::string full =
      R"({"id":"p:t:1","planID":"p","planTitle":"T","planSubtitle":"Local","todoID":"t","todoDescription":"D")";
  // Null optionals and unknown keys are accepted, and a missing announcesStartOnly stays absent
  // rather than false.
  auto decoded = json::decodeText<TodoCompletionCelebration>(full + R"(,"nextTask":null,"extra":1})");
  EXPECT_EQ(decoded.nextTask, std::nullopt);
  EXPECT_EQ(decoded.announcesStartOnly, std::nullopt);

  // A stored false stays false rather than absent, and survives a round trip.
  auto storedFalse = json::decodeText<TodoCompletionCelebration>(full + R"(,"announcesStartOnly":false})");
  EXPECT_FALSE(storedFalse.isStartOnly());
  EXPECT_EQ(json::decodeText<TodoCompletionCelebration>(storeText(storedFalse)), storedFalse);

  // Rejected, in order: a missing planSubtitle, a null planSubtitle, an unknown task status, a
  // task without a status, and a non-boolean announcesStartOnly.
  const char* broken[] = {
      R"({"id":"p:t:1","planID":"p","planTitle":"T","todoID":"t","todoDescription":"D"})",
      R"({"id":"p:t:1","planID":"p","planTitle":"T","planSubtitle":null,"todoID":"t","todoDescription":"D"})",
      R"({"id":"p:t:1","planID":"p","planTitle":"T","planSubtitle":"L","todoID":"t","todoDescription":"D",)"
      R"("nextTask":{"id":"n","description":"N","status":"done"}})",
      R"({"id":"p:t:1","planID":"p","planTitle":"T","planSubtitle":"L","todoID":"t","todoDescription":"D",)"
      R"("followingTask":{"id":"n","description":"N"}})",
      R"({"id":"p:t:1","planID":"p","planTitle":"T","planSubtitle":"L","todoID":"t","todoDescription":"D",)"
      R"("announcesStartOnly":"yes"})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::decodeText<TodoCompletionCelebration>(text), json::DecodeError);
  }
}

}  // namespace
}  // namespace marlowick
