#include <gtest/gtest.h>

#include "core/views/PlanProgress.h"
#include "core/views/ViewsTesting.h"

namespace marlowick {
namespace {

using namespace viewtest;

struct CountCase {
  const char* name;
  std::vector<Todo> todos;
  PlanProgress expected;
  bool allResolved;
  bool successfullyComplete;
  const char* summary;
};

// Sets the expected fields in this order: completed, skipped, remaining, agent remaining, human
// remaining.
PlanProgress counts(int completed, int skipped, int remaining, int agentRemaining, int humanRemaining) {
  PlanProgress p;
  p.completed = completed;
  p.skipped = skipped;
  p.remaining = remaining;
  p.agentRemaining = agentRemaining;
  p.humanRemaining = humanRemaining;
  return p;
}

TEST(PlanProgress, CountsByStatusAndOwner) {
  const CountCase cases[] = {
      {"no todos", {}, counts(0, 0, 0, 0, 0), false, false, "0 completed \u00B7 0 skipped \u00B7 0 remaining"},
      {"all skipped",
       {todo("a", TodoStatus::skipped), todo("b", TodoStatus::skipped)},
       counts(0, 2, 0, 0, 0),
       true,
       false,
       "0 completed \u00B7 2 skipped \u00B7 0 remaining"},
      {"mixed owners, blocked counts as remaining",
       {todo("a", TodoStatus::completed), todo("b", TodoStatus::completed), humanTodo("c", TodoStatus::completed),
        todo("d", TodoStatus::skipped), humanTodo("e", TodoStatus::blocked), todo("f", TodoStatus::inProgress)},
       counts(3, 1, 2, 1, 1),
       false,
       false,
       "3 completed \u00B7 1 skipped \u00B7 2 remaining"},
      {"done with a skip",
       {todo("a", TodoStatus::completed), todo("b", TodoStatus::skipped)},
       counts(1, 1, 0, 0, 0),
       true,
       true,
       "1 completed \u00B7 1 skipped \u00B7 0 remaining"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanProgress progress(c.todos);
    EXPECT_EQ(progress, c.expected);
    EXPECT_EQ(progress.total(), static_cast<int>(c.todos.size()));
    EXPECT_EQ(progress.allResolved(), c.allResolved);
    EXPECT_EQ(progress.successfullyComplete(), c.successfullyComplete);
    EXPECT_EQ(progress.summary(), c.summary);
  }
}

TEST(PlanProgress, SummaryHasNoGrouping) {
  std::vector<Todo> many(1234, todo("x", TodoStatus::completed));
  // 1234 is printed without a thousands separator.
  EXPECT_EQ(PlanProgress(many).summary(), "1234 completed \u00B7 0 skipped \u00B7 0 remaining");
}

// Builds run R for plan P with a hand-off of the given reason, optionally marked resolved at kNow.
marlowick::Run reviewRun(RunStatus status, EndingReason reason, bool resolved = false) {
  marlowick::Run r = run("R", "P", status, kNow);
  r.handoff = handoff(reason);
  if (resolved) r.handoff->resolvedAt = kNow;
  return r;
}

TEST(PlanProgress, ReadyForReviewNeedsAgentDoneHumanOpenNoActiveRunAndOpenReview) {
  const std::vector<Todo> agentDone = {todo("a", TodoStatus::completed), humanTodo("h")};
  const marlowick::Run waitingReview = reviewRun(RunStatus::waitingForUser, EndingReason::review);
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::vector<marlowick::Run> runs;
    bool ready;
  } cases[] = {
      {"open review, agent done, human open", agentDone, {waitingReview}, true},
      {"finished run also counts", agentDone, {reviewRun(RunStatus::finished, EndingReason::review)}, true},
      {"no runs", agentDone, {}, false},
      {"an active run blocks", agentDone, {waitingReview, run("R2", "P", RunStatus::active, kNow)}, false},
      {"resolved review", agentDone, {reviewRun(RunStatus::waitingForUser, EndingReason::review, true)}, false},
      {"decision is not review", agentDone, {reviewRun(RunStatus::waitingForUser, EndingReason::decision)}, false},
      {"run without hand-off", agentDone, {run("R", "P", RunStatus::paused, kNow)}, false},
      {"agent todo open", {todo("a", TodoStatus::blocked), humanTodo("h")}, {waitingReview}, false},
      {"human work resolved",
       {todo("a", TodoStatus::completed), humanTodo("h", TodoStatus::skipped)},
       {waitingReview},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanProgress(c.todos).readyForReview(c.runs), c.ready);
  }
}

}  // namespace
}  // namespace marlowick
