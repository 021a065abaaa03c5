#include <gtest/gtest.h>

#include "core/model/StoreSnapshot.h"
#include "core/views/AttentionNotice.h"
#include "core/views/CompletionNotice.h"
#include "core/views/ViewsTesting.h"

namespace marlowick {
namespace {

using namespace viewtest;

Todo child(std::string id, std::string parent, TodoStatus status) {
  Todo t = todo(std::move(id), status);
  t.parentID = std::move(parent);
  return t;
}

StoreSnapshot snapshotOf(std::vector<Plan> plans) {
  StoreSnapshot s;
  s.plans = std::move(plans);
  return s;
}

std::vector<std::string> bodies(const std::vector<AttentionNotice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(n.body);
  return out;
}

TEST(AttentionNotice, IdentityIsTheCompactJsonListWithEscapedSlashes) {
  Plan plan = gitHubPlan("github:o/r#7",
                         {todo("t\"1/é", TodoStatus::completed), child("c", "t\"1/é", TodoStatus::skipped), todo("x")},
                         "Ship it");
  plan.todos[0].description = "Write the parser";
  auto notices = AttentionNotice::current(snapshotOf({plan}), kNow);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (AttentionNotice{R"(["github:o\/r#7","t\"1\/é","task-complete"])", "github:o/r#7", "o/r #7",
                                         "Task complete: Write the parser", false}));

  plan.todos[2].status = TodoStatus::skipped;
  notices = AttentionNotice::current(snapshotOf({plan}), kNow);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (AttentionNotice{R"(["github:o\/r#7","plan-complete"])", "github:o/r#7", "o/r #7",
                                         "Issue complete: Ship it", false}));

  Plan local = localPlan("local:1", {todo("a", TodoStatus::completed)}, "Tidy up");
  local.archivedAt = kNow;  // archived plans still raise notices
  EXPECT_EQ(AttentionNotice::current(snapshotOf({local}), kNow),
            (std::vector<AttentionNotice>{
                {R"(["local:1","plan-complete"])", "local:1", "Local", "List complete: Tidy up", false}}));
}

TEST(AttentionNotice, TaskNoticeNeedsACompletedParentWithAllDirectChildrenResolved) {
  const auto completed = TodoStatus::completed;
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::vector<std::string> expected;
  } cases[] = {
      {"no children", {todo("p", completed), todo("x")}, {}},
      {"blocked child", {todo("p", completed), child("c", "p", TodoStatus::blocked)}, {}},
      {"skipped child",
       {todo("p", completed), child("c", "p", TodoStatus::skipped), todo("x")},
       {"Task complete: Do p"}},
      {"skipped parent", {todo("p", TodoStatus::skipped), child("c", "p", completed), todo("x")}, {}},
      {"open grandchild does not matter",
       {child("c", "p", completed), child("g", "c", TodoStatus::pending), todo("p", completed)},
       {"Task complete: Do p"}},
      {"children before and after the parent",
       {child("c1", "p", completed), todo("p", completed), child("c2", "p", TodoStatus::pending)},
       {}},
      {"task notices in todo order, plan notice last",
       {todo("q", completed), child("c", "p", completed), todo("p", completed), child("d", "q", completed)},
       {"Task complete: Do q", "Task complete: Do p", "List complete: Tidy up"}},
      {"all skipped, no plan notice", {todo("a", TodoStatus::skipped)}, {}},
      {"single completed todo", {todo("a", completed)}, {"List complete: Tidy up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodies(AttentionNotice::current(snapshotOf({localPlan("P", c.todos)}), kNow)), c.expected);
  }
}

TEST(AttentionNotice, ChangesRaiseOnlyNewNoticesOfKnownPlans) {
  Plan open = localPlan("P", {todo("a", TodoStatus::completed), todo("b")});
  Plan done = localPlan("P", {todo("a", TodoStatus::completed), todo("b", TodoStatus::completed)});
  Plan renamed = done;
  renamed.title = "Renamed";
  Plan arrivesDone = localPlan("N", {todo("a", TodoStatus::completed)});

  // Without a previous snapshot nothing counts as new.
  EXPECT_TRUE(AttentionNotice::changes(std::nullopt, snapshotOf({done}), kNow).empty());
  EXPECT_TRUE(AttentionNotice::changes(snapshotOf({done}), snapshotOf({done}), kNow).empty());
  // P was already complete before, even though renamed, and N was unknown, so neither raises a
  // notice.
  EXPECT_TRUE(AttentionNotice::changes(snapshotOf({done}), snapshotOf({renamed, arrivesDone}), kNow).empty());
  // Only P moved from open to complete; N, newly present, is still ignored.
  EXPECT_EQ(bodies(AttentionNotice::changes(snapshotOf({open}), snapshotOf({done, arrivesDone}), kNow)),
            (std::vector<std::string>{"List complete: Tidy up"}));
  // Reopened and finished again: raised again when compared with the snapshot where it was absent.
  EXPECT_EQ(AttentionNotice::changes(snapshotOf({open}), snapshotOf({renamed}), kNow).size(), 1u);
}

TEST(CompletionNotice, OneNoticePerPlanWithTheTodosThatBecameCompleted) {
  const auto completed = TodoStatus::completed;
  Plan before = localPlan("P", {todo("a"), todo("b", TodoStatus::skipped), todo("c", completed), todo("d")});
  Plan after = localPlan(
      "P", {todo("a", completed), todo("b", completed), todo("c", completed), todo("d"), todo("new", completed)});
  Plan otherBefore = gitHubPlan("G", {humanTodo("h", TodoStatus::blocked)});
  Plan otherAfter = gitHubPlan("G", {humanTodo("h", completed)});

  // "gone" and "fresh" each appear in only one snapshot and produce nothing. b counts even though
  // it came from skipped; c was already completed, and "new" had no earlier state. Notices follow
  // the order of the new snapshot.
  auto notices = CompletionNotice::changes(snapshotOf({otherBefore, before, localPlan("gone", {todo("x")})}),
                                           snapshotOf({after, localPlan("fresh", {todo("x", completed)}), otherAfter}));
  EXPECT_EQ(notices, (std::vector<CompletionNotice>{{"2 todos completed", "Local", "Do a\nDo b"},
                                                    {"Todo completed", "o/r #7", "Do h"}}));

  EXPECT_TRUE(CompletionNotice::changes(std::nullopt, snapshotOf({after})).empty());
  EXPECT_TRUE(CompletionNotice::changes(snapshotOf({after}), snapshotOf({after})).empty());
}

TEST(CompletionNotice, ComparesAgainstTheFirstOldPlanWithTheID) {
  Plan first = localPlan("P", {todo("a")});
  Plan second = localPlan("P", {todo("a", TodoStatus::completed)});
  Plan now = localPlan("P", {todo("a", TodoStatus::completed)});
  // Only the first old plan with id P is compared. When that plan had a open, the completion
  // counts; when it already had a completed, nothing is raised.
  EXPECT_EQ(CompletionNotice::changes(snapshotOf({first, second}), snapshotOf({now})).size(), 1u);
  EXPECT_TRUE(CompletionNotice::changes(snapshotOf({second, first}), snapshotOf({now})).empty());
}

}  // namespace
}  // namespace marlowick
