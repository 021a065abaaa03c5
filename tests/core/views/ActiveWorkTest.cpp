#include <gtest/gtest.h>

#include <chrono>

#include "core/model/StoreSnapshot.h"
#include "core/views/ActiveWork.h"
#include "core/views/ViewsTesting.h"

namespace marlowick {
namespace {

using namespace viewtest;

// Collects IDs in input order so that a selection can be compared as a plain list.
std::vector<std::string> idsOf(const std::vector<Todo>& todos) {
  std::vector<std::string> ids;
  for (const auto& t : todos) ids.push_back(t.id);
  return ids;
}

std::vector<std::string> idsOf(const std::vector<marlowick::Run>& runs) {
  std::vector<std::string> ids;
  for (const auto& r : runs) ids.push_back(r.id);
  return ids;
}

// A run is fresh when it is active, belongs to the given plan, and its last activity is at most
// 900 seconds before now. Any excess, even a microsecond, makes it stale, while activity in the
// future still counts as fresh. runs() filters with the same rule.
TEST(ActiveWorkRuns, FreshnessBoundaryIsInclusiveAndHasNoLowerBound) {
  struct Case {
    const char* name;
    marlowick::Run run;
    bool fresh;
  } cases[] = {
      {"exactly 900 s", run("R", "P", RunStatus::active, ago(900)), true},
      {"900.5 s", run("R", "P", RunStatus::active, ago(900.5)), false},
      {"900 s and a microsecond", run("R", "P", RunStatus::active, ago(900.000001)), false},
      {"in the future", run("R", "P", RunStatus::active, ago(-3600)), true},
      {"waiting run", run("R", "P", RunStatus::waitingForUser, kNow), false},
      {"other plan", run("R", "Q", RunStatus::active, kNow), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ActiveWork::isFreshRun(c.run, "P", kNow), c.fresh);
    EXPECT_EQ(ActiveWork::runs({c.run}, "P", kNow).size(), c.fresh ? 1u : 0u);
  }
}

// runs() keeps the input order and does not sort by activity; X, active 2000 seconds ago, is
// dropped as stale.
TEST(ActiveWorkRuns, KeepsInputOrder) {
  std::vector<marlowick::Run> runs = {run("B", "P", RunStatus::active, ago(5)),
                                      run("X", "P", RunStatus::active, ago(2000)),
                                      run("A", "P", RunStatus::active, ago(1))};
  EXPECT_EQ(idsOf(ActiveWork::runs(runs, "P", kNow)), (std::vector<std::string>{"B", "A"}));
}

Todo completedAt(std::optional<Timestamp> updatedAt, TodoStatus status = TodoStatus::completed) {
  Todo t = todo("t", status);
  t.updatedAt = updatedAt;
  return t;
}

TEST(ActiveWorkTodos, LingeringIsInclusiveOnBothEnds) {
  struct Case {
    const char* name;
    Todo todo;
    bool lingers;
  } cases[] = {
      {"just now", completedAt(kNow), true},
      {"exactly 300 s", completedAt(ago(300)), true},
      {"300.5 s", completedAt(ago(300.5)), false},
      {"in the future", completedAt(ago(-0.5)), false},
      {"no update time", completedAt(std::nullopt), false},
      {"not completed", completedAt(ago(10), TodoStatus::inProgress), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ActiveWork::isLingering(c.todo, kNow), c.lingers);
  }
}

TEST(ActiveWorkTodos, SelectsAttachedInProgressAndLingeringAgentTodosInPlanOrder) {
  Todo assignedToStale = todo("assigned-stale", TodoStatus::inProgress);
  assignedToStale.assignedRunID = "stale";
  Todo assignedToFresh = todo("assigned-fresh", TodoStatus::inProgress);
  assignedToFresh.assignedRunID = "fresh";
  Todo named = todo("named", TodoStatus::inProgress);
  Todo unnamed = todo("unnamed", TodoStatus::inProgress);
  Todo lingering = completedAt(ago(60));
  lingering.id = "lingering";
  Todo human = humanTodo("human", TodoStatus::inProgress);
  Plan plan = localPlan("P", {lingering, assignedToStale, human, named, unnamed, assignedToFresh, todo("pending"),
                              todo("blocked", TodoStatus::blocked)});

  marlowick::Run fresh = run("fresh", "P", RunStatus::active, ago(10));
  fresh.currentTodoID = "assigned-stale";  // the assignment decides, not the current todo
  marlowick::Run freshNamer = run("namer", "P", RunStatus::active, ago(10));
  freshNamer.currentTodoID = "named";
  marlowick::Run otherPlan = run("other", "Q", RunStatus::active, kNow);
  otherPlan.currentTodoID = "unnamed";
  marlowick::Run stale = run("stale", "P", RunStatus::active, ago(901));
  std::vector<marlowick::Run> runs = {fresh, freshNamer, otherPlan, stale};

  EXPECT_EQ(idsOf(ActiveWork::todos(plan, runs, kNow)),
            (std::vector<std::string>{"lingering", "named", "assigned-fresh"}));
  EXPECT_TRUE(ActiveWork::isVisible(plan, runs, kNow));

  plan.archivedAt = kNow;
  EXPECT_TRUE(ActiveWork::todos(plan, runs, kNow).empty());
  EXPECT_FALSE(ActiveWork::isVisible(plan, runs, kNow));
}

TEST(ActiveWorkUpNext, PrefersASelectedPendingTodoElseTheFirstPending) {
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::optional<std::string> nextTodoID;
    std::optional<std::string> expected;
  } cases[] = {
      {"selected pending", {todo("a"), todo("b")}, "b", "b"},
      {"no selection", {todo("a", TodoStatus::completed), todo("b"), todo("c")}, std::nullopt, "b"},
      {"selection blocked", {todo("x", TodoStatus::blocked), todo("a", TodoStatus::inProgress), todo("b")}, "x", "b"},
      {"selection in progress", {todo("a"), todo("x", TodoStatus::inProgress)}, "x", "a"},
      {"selection completed", {todo("x", TodoStatus::completed), todo("a")}, "x", "a"},
      {"selection blocked, nothing pending", {todo("x", TodoStatus::blocked)}, "x", std::nullopt},
      {"no todos", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = localPlan("P", c.todos);
    plan.nextTodoID = c.nextTodoID;
    std::optional<Todo> next = ActiveWork::upNext(plan);
    EXPECT_EQ(next ? std::optional<std::string>(next->id) : std::nullopt, c.expected);
  }
}

// A run whose hand-off asks for a decision with an open ask, given the stated end time.
marlowick::Run awaiting(std::string id, std::string planID, RunStatus status, Timestamp lastActivity,
                        std::optional<Timestamp> endedAt) {
  marlowick::Run r = run(std::move(id), std::move(planID), status, lastActivity);
  r.endedAt = endedAt;
  r.handoff = handoff(EndingReason::decision, ask());
  return r;
}

// Keeps runs of the plan whose hand-off has an unresolved ask, whatever their status. They are
// sorted newest first by end time, or by last activity for a run with no end, and equal times keep
// input order. tie-1 and tie-2 ended 100 s ago and tie-3 was last active 100 s ago, so all three
// fall after newest (50 s) and before older (300 s), in input order.
TEST(ActiveWorkAwaiting, RunsWithOpenAsksNewestFirstAndStableOnTies) {
  marlowick::Run resolved = awaiting("resolved", "P", RunStatus::finished, ago(1), ago(1));
  resolved.handoff->resolvedAt = kNow;
  marlowick::Run noAsk = run("no-ask", "P", RunStatus::finished, ago(1));
  noAsk.handoff = handoff(EndingReason::completed);
  std::vector<marlowick::Run> runs = {
      awaiting("tie-1", "P", RunStatus::finished, ago(500), ago(100)),
      awaiting("older", "P", RunStatus::waitingForUser, ago(300), std::nullopt),
      resolved,
      noAsk,
      awaiting("other-plan", "Q", RunStatus::finished, kNow, kNow),
      awaiting("tie-2", "P", RunStatus::failed, ago(5), ago(100)),
      awaiting("newest", "P", RunStatus::active, ago(50), std::nullopt),
      awaiting("tie-3", "P", RunStatus::finished, ago(100), std::nullopt),  // no end: sorts by activity
  };
  EXPECT_EQ(idsOf(ActiveWork::runsAwaitingPerson(runs, "P")),
            (std::vector<std::string>{"newest", "tie-1", "tie-2", "tie-3", "older"}));
}

TEST(ActiveWorkAwaiting, ArchivedPlansStillListTheirItemsButDoNotNeedThePerson) {
  Todo blockedWithAsk = todo("b", TodoStatus::blocked);
  blockedWithAsk.ask = ask();
  Todo blockedWithoutAsk = todo("c", TodoStatus::blocked);
  Todo pendingWithAsk = todo("d");
  pendingWithAsk.ask = ask();
  Plan plan = localPlan("P", {blockedWithoutAsk, pendingWithAsk, blockedWithAsk});
  std::vector<marlowick::Run> noRuns;
  std::vector<marlowick::Run> askingRun = {awaiting("R", "P", RunStatus::finished, ago(10), ago(10))};

  EXPECT_EQ(idsOf(ActiveWork::todosAwaitingPerson(plan)), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(ActiveWork::needsPerson(plan, noRuns));
  EXPECT_TRUE(ActiveWork::isVisible(plan, noRuns, kNow));

  Plan quiet = localPlan("P", {blockedWithoutAsk});
  EXPECT_FALSE(ActiveWork::needsPerson(quiet, noRuns));
  EXPECT_TRUE(ActiveWork::needsPerson(quiet, askingRun));

  plan.archivedAt = kNow;
  quiet.archivedAt = kNow;
  EXPECT_EQ(ActiveWork::todosAwaitingPerson(plan).size(), 1u);
  EXPECT_EQ(ActiveWork::runsAwaitingPerson(askingRun, "P").size(), 1u);
  EXPECT_FALSE(ActiveWork::needsPerson(plan, noRuns));
  EXPECT_FALSE(ActiveWork::needsPerson(quiet, askingRun));
  EXPECT_FALSE(ActiveWork::isVisible(plan, askingRun, kNow));
}

Todo doneAt(std::string id, TodoStatus status, std::optional<Timestamp> updatedAt) {
  Todo t = todo(std::move(id), status);
  t.updatedAt = updatedAt;
  return t;
}

// A run on plan P whose last activity is long past, so only its end time can affect the result.
marlowick::Run ended(std::string id, RunStatus status, std::optional<Timestamp> endedAt) {
  marlowick::Run r = run(std::move(id), "P", status, ago(100000));
  r.endedAt = endedAt;
  return r;
}

TEST(ActiveWorkRecentlyCompleted, GraceBoundaryAndBlockingConditions) {
  const auto completed = TodoStatus::completed;
  const auto skipped = TodoStatus::skipped;
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::vector<marlowick::Run> runs;
    bool recent;
  } cases[] = {
      {"exactly 3600 s", {doneAt("a", completed, ago(3600))}, {}, true},
      {"3600.5 s", {doneAt("a", completed, ago(3600.5))}, {}, false},
      {"latest time counts, not the first",
       {doneAt("a", completed, ago(9000)), doneAt("b", skipped, ago(3600))},
       {},
       true},
      {"run end is the latest", {doneAt("a", completed, ago(7200))}, {ended("R", RunStatus::finished, ago(60))}, true},
      {"latest completion in the future", {doneAt("a", completed, ago(-1))}, {}, false},
      {"all skipped", {doneAt("a", skipped, kNow), doneAt("b", skipped, kNow)}, {}, false},
      {"no times at all",
       {doneAt("a", completed, std::nullopt)},
       {ended("R", RunStatus::finished, std::nullopt)},
       false},
      {"a todo still open", {doneAt("a", completed, kNow), doneAt("b", TodoStatus::blocked, kNow)}, {}, false},
      {"no todos", {}, {ended("R", RunStatus::finished, kNow)}, false},
      {"stale active run blocks",
       {doneAt("a", completed, ago(10))},
       {ended("R", RunStatus::active, std::nullopt)},
       false},
      {"waiting run does not block",
       {doneAt("a", completed, ago(10))},
       {ended("R", RunStatus::waitingForUser, std::nullopt)},
       true},
      {"another plan's active run does not block",
       {doneAt("a", completed, ago(10))},
       {run("R", "Q", RunStatus::active, kNow)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = localPlan("P", c.todos);
    EXPECT_EQ(ActiveWork::recentlyCompleted(plan, c.runs, kNow), c.recent);
    plan.archivedAt = kNow;
    EXPECT_FALSE(ActiveWork::recentlyCompleted(plan, c.runs, kNow));
  }
}

TEST(ActiveWorkPlanIDs, VisibleOrRecentlyCompletedPlansOnceEach) {
  StoreSnapshot snapshot;
  Todo working = todo("w", TodoStatus::inProgress);
  working.assignedRunID = "R";
  snapshot.plans = {localPlan("busy", {working}), localPlan("done", {doneAt("a", TodoStatus::completed, ago(60))}),
                    localPlan("idle", {todo("a")}), localPlan("busy", {todo("b")}),
                    localPlan("old", {doneAt("a", TodoStatus::completed, ago(7200))})};
  snapshot.runs = {run("R", "busy", RunStatus::active, ago(60))};
  EXPECT_EQ(ActiveWork::planIDs(snapshot, kNow), (std::set<std::string>{"busy", "done"}));
}

TEST(ActiveWorkNextChange, EarliestStaleTimeOfALiveRunCarryingAgentWork) {
  Todo assigned = todo("assigned", TodoStatus::inProgress);
  assigned.assignedRunID = "R1";
  Todo current = todo("current", TodoStatus::inProgress);
  Todo humanWork = humanTodo("human", TodoStatus::inProgress);
  Plan plan = localPlan("P", {assigned, current, humanWork});
  plan.archivedAt = kNow;  // archive state plays no part

  marlowick::Run r1 = run("R1", "P", RunStatus::active, ago(100));
  marlowick::Run r2 = run("R2", "P", RunStatus::active, ago(200.5));
  r2.currentTodoID = "current";
  marlowick::Run staleRun = run("R3", "P", RunStatus::active, ago(900.5));
  staleRun.currentTodoID = "current";
  marlowick::Run onHuman = run("R4", "P", RunStatus::active, ago(800));
  onHuman.currentTodoID = "human";
  marlowick::Run namesAssigned = run("R5", "P", RunStatus::active, ago(850));
  namesAssigned.currentTodoID = "assigned";  // assigned to R1, so not this run's work
  marlowick::Run orphan = run("R6", "missing", RunStatus::active, ago(850));
  orphan.currentTodoID = "current";

  StoreSnapshot snapshot;
  snapshot.plans = {plan};
  snapshot.runs = {r1, staleRun, onHuman, namesAssigned, orphan, r2};
  EXPECT_EQ(ActiveWork::nextEligibilityChangeAt(snapshot, kNow), ago(200.5) + std::chrono::seconds(900));

  // With only R1 left, its own stale time at 100 + 900 seconds is the answer.
  snapshot.runs = {r1};
  EXPECT_EQ(ActiveWork::nextEligibilityChangeAt(snapshot, kNow), ago(100) + std::chrono::seconds(900));

  // A fresh run with no current todo and nothing assigned to it.
  snapshot.runs = {run("R9", "P", RunStatus::active, kNow)};
  EXPECT_EQ(ActiveWork::nextEligibilityChangeAt(snapshot, kNow), std::nullopt);
}

// Plans that share an ID and a repeated run still give that run's stale time, 30 + 900 seconds
// after now's reference.
TEST(ActiveWorkNextChange, DuplicatePlanIDsStillGiveAResult) {
  Todo working = todo("w", TodoStatus::inProgress);
  StoreSnapshot snapshot;
  snapshot.plans = {localPlan("P", {working}), localPlan("P", {working}), localPlan("P", {})};
  marlowick::Run r = run("R", "P", RunStatus::active, ago(30));
  r.currentTodoID = "w";
  snapshot.runs = {r, r};
  EXPECT_EQ(ActiveWork::nextEligibilityChangeAt(snapshot, kNow), ago(30) + std::chrono::seconds(900));
}

}  // namespace
}  // namespace marlowick
