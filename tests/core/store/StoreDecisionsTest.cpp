/*
 * Exercises QuorinStore's three decision operations, resolveAsk, setTaskOwner and
 * recordHumanDecision, against a snapshot seeded through StoreFixture. Each test seeds state in
 * SetUp, calls the store, then reads it back with store().read() or compares fingerprint() before
 * and after the call. Table-driven tests call fresh() for every row, so each case starts from the
 * same seed plus its own setup lambda. The last test drives the static followUpTodoID with a
 * scripted UUID source to check how ID collisions are retried.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

using namespace fixture;

// A fixed seed time lets tests tell an operation that stamps updatedAt with the current time from
// one that leaves the seeded value in place.
const Timestamp kSeedTime = timestamp::fromUnixSeconds(std::int64_t{1704067200});

// The reason decides how recordHumanDecision treats the hand-off: review hand-offs get settled,
// but R-wait's decision hand-off stays unresolved.
Handoff handoff(EndingReason reason, std::vector<std::string> unresolved, std::optional<Ask> ask = {}) {
  Handoff h;
  h.reason = reason;
  h.summary = "over to you";
  h.unresolvedTodoIDs = std::move(unresolved);
  h.ask = std::move(ask);
  return h;
}

// Plan P at revision 5: agent todo A1, human todos H1 (blocked, revision 2)
// and H2; plan Q with todo Q1. Run R-wait waits on P with an open ask.
class Decisions : public StoreFixture {
 protected:
  void SetUp() override {
    seed([](StoreSnapshot& s) {
      Plan p = localPlan("P",
                         {todo("A1"), todo("H1", TodoStatus::blocked, TaskOwner::human),
                          todo("H2", TodoStatus::pending, TaskOwner::human)},
                         5, kSeedTime);
      // H1 starts at revision 2, so the stale-revision rows have a current value to report
      // against.
      p.todos[1].revision = 2;
      p.todos[1].blockerReason = "needs a look";
      p.todos[1].ask = Ask{"Approve the layout?", AskKind::check, {}, {}};
      p.todos[1].updatedAt = kSeedTime;
      Plan q = p;
      q.id = "Q";
      q.todos = {todo("Q1")};
      s.plans = {p, q};
      RunRecord waiting = run("R-wait", "P", RunStatus::waitingForUser);
      // The hand-off lists A1 as unresolved and carries an open decide ask. These are what
      // resolveAsk on R-wait acts on.
      waiting.handoff = handoff(EndingReason::decision, {"A1"}, Ask{"Pick one", AskKind::decide, {"a", "b"}, {}});
      s.runs = {waiting, run("R-q", "Q")};
    });
  }

  // SetUp is called directly rather than through gtest, so every table row starts from identical
  // seeded state after startAfresh wipes the store.
  void fresh() {
    startAfresh();
    SetUp();
  }

  StoreSnapshot snapshot() { return store().read(); }
  // This returns P only because P is seeded first and the store keeps plan order.
  Plan plan() { return snapshot().plans.front(); }
  // Returns nullptr when the ID is absent. The pointer stays valid only while the plan passed in
  // lives, so callers bind the plan to a local first.
  const Todo* find(const Plan& p, const std::string& id) {
    for (const Todo& t : p.todos) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }
};

// A nullptr setup skips extra seeding. The call is expected to throw, and expected holds the exact
// text that failure() reports.
struct RefusalCase {
  std::string name;
  std::function<void(StoreSnapshot&)> setup;
  std::function<void(QuorinStore&)> call;
  std::string expected;
};

// The row order shows the order of validation. The rows for both IDs and for a blank statement use
// the unknown plan "nowhere" yet get the argument error, so argument checks run before the plan
// lookup.
TEST_F(Decisions, RefusalsInOrderLeaveTheFileAlone) {
  const std::vector<RefusalCase> cases = {
      {"resolve with both IDs, before the plan lookup", nullptr,
       [](QuorinStore& s) { s.resolveAsk("nowhere", "R-wait", "H1"); },
       "Conflict: resolve exactly one ask: a runID or a todoID"},
      {"resolve with neither ID", nullptr, [](QuorinStore& s) { s.resolveAsk("P", {}, {}); },
       "Conflict: resolve exactly one ask: a runID or a todoID"},
      {"resolve on an unknown plan", nullptr, [](QuorinStore& s) { s.resolveAsk("nowhere", "R-wait", {}); },
       "Not found: plan nowhere"},
      {"resolve a run of another plan", nullptr, [](QuorinStore& s) { s.resolveAsk("P", "R-q", {}); },
       "Not found: run R-q"},
      {"resolve an unknown todo", nullptr, [](QuorinStore& s) { s.resolveAsk("P", {}, "Q1"); }, "Not found: todo Q1"},
      {"resolve past the top plan revision", [](StoreSnapshot& s) { s.plans[0].revision = kMaxRevision; },
       [](QuorinStore& s) { s.resolveAsk("P", "R-wait", {}); },
       "Conflict: plan revision cannot be raised beyond 9223372036854775807"},

      {"owner on an unknown plan names the todo alone", nullptr,
       [](QuorinStore& s) {
         s.setTaskOwner({.planID = "nowhere", .todoID = "A1", .owner = TaskOwner::human, .expectedTodoRevision = 0});
       },
       "Not found: A1"},
      {"owner of an unknown todo", nullptr,
       [](QuorinStore& s) {
         s.setTaskOwner({.planID = "P", .todoID = "Q1", .owner = TaskOwner::human, .expectedTodoRevision = 0});
       },
       "Not found: Q1"},
      {"owner with a stale revision names no todo ID", nullptr,
       [](QuorinStore& s) {
         s.setTaskOwner({.planID = "P", .todoID = "H1", .owner = TaskOwner::agent, .expectedTodoRevision = 1});
       },
       "Conflict: stale todo revision 1; current revision is 2; reload before retrying"},
      {"owner of a held todo", [](StoreSnapshot& s) { s.plans[0].todos[0].assignedRunID = "R-gone"; },
       [](QuorinStore& s) {
         // The seed assigns A1 to R-gone, a run that does not exist in the snapshot. The
         // assignment alone is enough to refuse the owner change.
         s.setTaskOwner({.planID = "P", .todoID = "A1", .owner = TaskOwner::human, .expectedTodoRevision = 0});
       },
       "Conflict: release the active task before changing its owner"},
      {"owner past the top todo revision", [](StoreSnapshot& s) { s.plans[0].todos[0].revision = kMaxRevision; },
       [](QuorinStore& s) {
         // The expected revision matches kMaxRevision, so the stale check passes and the overflow
         // guard is what refuses the raise.
         s.setTaskOwner(
             {.planID = "P", .todoID = "A1", .owner = TaskOwner::human, .expectedTodoRevision = kMaxRevision});
       },
       "Conflict: todo A1 revision cannot be raised beyond 9223372036854775807"},

      {"blank statement, before the plan lookup", nullptr,
       [](QuorinStore& s) {
         // A statement made only of whitespace counts as missing. It is rejected before the
         // unknown plan is even looked up.
         s.recordHumanDecision(
             {.planID = "nowhere", .todoID = "H1", .accepted = true, .statement = " \n\t", .expectedTodoRevision = 2});
       },
       "Conflict: record the explicit human decision"},
      {"decision on an unknown todo", nullptr,
       [](QuorinStore& s) {
         s.recordHumanDecision(
             {.planID = "P", .todoID = "Q1", .accepted = true, .statement = "ok", .expectedTodoRevision = 0});
       },
       "Not found: Q1"},
      {"decision with a stale revision", nullptr,
       [](QuorinStore& s) {
         // An expected revision of 0 against H1's current 2 is stale.
         s.recordHumanDecision(
             {.planID = "P", .todoID = "H1", .accepted = true, .statement = "ok", .expectedTodoRevision = 0});
       },
       "Conflict: stale todo revision 0; current revision is 2; reload before retrying"},
      {"decision on an agent-owned todo", nullptr,
       [](QuorinStore& s) {
         s.recordHumanDecision(
             {.planID = "P", .todoID = "A1", .accepted = true, .statement = "ok", .expectedTodoRevision = 0});
       },
       "Conflict: this task is agent-owned"},
      {"decision past the top plan revision", [](StoreSnapshot& s) { s.plans[0].revision = kMaxRevision; },
       [](QuorinStore& s) {
         // The request-changes path (accepted false) also raises the plan revision, so it hits the
         // same ceiling.
         s.recordHumanDecision(
             {.planID = "P", .todoID = "H1", .accepted = false, .statement = "redo", .expectedTodoRevision = 2});
       },
       "Conflict: plan revision cannot be raised beyond 9223372036854775807"},
  };
  // The fingerprint is compared after each refusal to prove every check throws before anything is
  // written.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.setup) seed(c.setup);
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] { c.call(store()); }), c.expected);
    EXPECT_EQ(fingerprint(), before);
  }
}

// When there is nothing left to answer, resolveAsk returns without throwing. It raises no revision
// and logs no event.
TEST_F(Decisions, ResolvingAnAskThatIsAnsweredOrAbsentWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(StoreSnapshot&)> setup;
    std::optional<std::string> runID;
    std::optional<std::string> todoID;
  };
  const std::vector<Case> cases = {
      {"run without a hand-off", [](StoreSnapshot& s) { s.runs[0].handoff.reset(); }, "R-wait", {}},
      {"hand-off already resolved", [](StoreSnapshot& s) { s.runs[0].handoff->resolvedAt = kSeedTime; }, "R-wait", {}},
      {"hand-off without an ask", [](StoreSnapshot& s) { s.runs[0].handoff->ask.reset(); }, "R-wait", {}},
      {"todo without an ask", nullptr, {}, "A1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.setup) seed(c.setup);
    Fingerprint before = fingerprint();
    EXPECT_NO_THROW(store().resolveAsk("P", c.runID, c.todoID));
    EXPECT_EQ(fingerprint(), before);
  }
}

TEST_F(Decisions, ResolvingARunAskLeavesTheRunWaitingAndRepeatsQuietly) {
  // The start time is floored to whole seconds so that a stamp written within the same second
  // still compares as not earlier.
  Timestamp start = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  store().resolveAsk("P", "R-wait", {});
  StoreSnapshot s = snapshot();
  EXPECT_EQ(s.runs[0].status, RunStatus::waitingForUser);
  ASSERT_TRUE(s.runs[0].handoff->resolvedAt);
  EXPECT_GE(*s.runs[0].handoff->resolvedAt, start);
  EXPECT_TRUE(s.runs[0].handoff->ask) << "the answered ask stays stored";
  // The plan goes from revision 5 to 6, and its updatedAt is refreshed for a run ask.
  EXPECT_EQ(s.plans[0].revision, 6);
  EXPECT_GE(s.plans[0].updatedAt, start);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].type, "ask_resolved");
  EXPECT_EQ(s.events[0].runID, "R-wait");
  EXPECT_FALSE(s.events[0].todoID);
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(s.events[0].id.size(), 36u);

  // The repeat call finds resolvedAt already set and takes the same no-op path as the
  // already-resolved case above.
  Fingerprint once = fingerprint();
  store().resolveAsk("P", "R-wait", {});
  EXPECT_EQ(fingerprint(), once);
}

TEST_F(Decisions, ResolvingATodoAskKeepsItBlocked) {
  store().resolveAsk("P", {}, "H1");
  Plan p = plan();
  const Todo& h1 = *find(p, "H1");
  EXPECT_FALSE(h1.ask);
  EXPECT_EQ(h1.status, TodoStatus::blocked);
  EXPECT_EQ(h1.blockerReason, "needs a look");
  EXPECT_EQ(h1.revision, 3);
  EXPECT_EQ(h1.updatedAt, kSeedTime);
  EXPECT_EQ(p.revision, 6);
  EXPECT_EQ(snapshot().events.back().todoID, "H1");
}

TEST_F(Decisions, SettingTheSameOwnerStillCountsAsAChange) {
  store().setTaskOwner({.planID = "P", .todoID = "A1", .owner = TaskOwner::agent, .expectedTodoRevision = 0});
  Plan p = plan();
  EXPECT_EQ(find(p, "A1")->revision, 1);
  EXPECT_EQ(p.revision, 6);
  EXPECT_EQ(p.updatedAt, kSeedTime);
  ProgressEvent logged = snapshot().events.back();
  EXPECT_EQ(logged.type, "owner_changed");
  EXPECT_EQ(logged.message, "agent");
  EXPECT_EQ(logged.todoID, "A1");
  EXPECT_FALSE(logged.runID);

  // The second call must pass revision 1, which was produced by the first call.
  store().setTaskOwner({.planID = "P", .todoID = "A1", .owner = TaskOwner::human, .expectedTodoRevision = 1});
  EXPECT_EQ(find(plan(), "A1")->owner, TaskOwner::human);
}

TEST_F(Decisions, AcceptanceCompletesAndSettlesFinishedReviews) {
  seed([](StoreSnapshot& s) {
    s.events.push_back({"sel", "next_task_selected", "P", "R-wait", "H1", {}, {}, kSeedTime, {}});
    RunRecord done = run("R-done", "P", RunStatus::finished);
    done.handoff = handoff(EndingReason::review, {"H1", "gone"});
    RunRecord open = run("R-open", "P", RunStatus::finished);
    open.handoff = handoff(EndingReason::review, {"H1", "H2"});
    s.runs.push_back(done);
    s.runs.push_back(open);
  });
  // The statement keeps its surrounding spaces: the blank check ignores whitespace, but the stored
  // text is not trimmed.
  store().recordHumanDecision(
      {.planID = "P", .todoID = "H1", .accepted = true, .statement = " Looks right ", .expectedTodoRevision = 2});

  StoreSnapshot s = snapshot();
  const Plan& p = s.plans[0];
  const Todo& h1 = *find(p, "H1");
  EXPECT_EQ(h1.status, TodoStatus::completed);
  EXPECT_FALSE(h1.blockerReason || h1.ask);
  EXPECT_EQ(h1.revision, 3);
  EXPECT_EQ(h1.evidence, std::vector<std::string>{" Looks right "});
  ASSERT_EQ(h1.evidenceRecords.size(), 1u);
  EXPECT_EQ(h1.evidenceRecords[0].source, "human acceptance");
  EXPECT_FALSE(h1.evidenceRecords[0].runID);
  EXPECT_EQ(p.revision, 6);
  EXPECT_EQ(p.updatedAt, kSeedTime);
  EXPECT_EQ(p.todos.size(), 3u);
  EXPECT_FALSE(p.nextTodoID);

  EXPECT_FALSE(s.runs[0].handoff->resolvedAt) << "a decision hand-off is not a review";
  EXPECT_TRUE(s.runs[2].handoff->resolvedAt) << "its listed todos are all resolved or gone";
  EXPECT_FALSE(s.runs[3].handoff->resolvedAt) << "H2 is still open";

  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[1].type, "next_task_selected");
  EXPECT_FALSE(s.events[1].todoID);
  EXPECT_EQ(s.events[2].type, "human_decision");
  EXPECT_EQ(s.events[2].message, " Looks right ");
  EXPECT_EQ(s.events[2].evidence, std::vector<std::string>{" Looks right "});
}

// R-open lists only H2, which the decision does not touch, yet the test expects it to be resolved.
TEST_F(Decisions, RequestingChangesBlocksAndAddsAFollowUp) {
  seed([](StoreSnapshot& s) {
    RunRecord open = run("R-open", "P", RunStatus::finished);
    open.handoff = handoff(EndingReason::review, {"H2"});
    s.runs.push_back(open);
  });
  store().recordHumanDecision(
      {.planID = "P", .todoID = "H1", .accepted = false, .statement = "Rename the flag ", .expectedTodoRevision = 2});

  StoreSnapshot s = snapshot();
  const Plan& p = s.plans[0];
  const Todo& h1 = *find(p, "H1");
  EXPECT_EQ(h1.status, TodoStatus::blocked);
  EXPECT_EQ(h1.blockerReason, "Rename the flag ");
  EXPECT_FALSE(h1.ask);
  EXPECT_EQ(h1.evidenceRecords.back().source, "human requested changes");
  EXPECT_EQ(p.revision, 6) << "the follow-up does not raise the plan again";

  ASSERT_EQ(p.todos.size(), 4u);
  const Todo& followUp = p.todos.back();
  // The ID is the 10-character prefix "MW-CHANGE-" plus 8 uppercase hex characters, 18 in all.
  ASSERT_EQ(followUp.id.size(), 18u);
  EXPECT_EQ(followUp.id.substr(0, 10), "MW-CHANGE-");
  EXPECT_EQ(followUp.id.find_first_not_of("0123456789ABCDEF", 10), std::string::npos);
  Todo expected(followUp.id, "Address review: Rename the flag ",
                "Address the requested changes and record verification before requesting review again.");
  EXPECT_EQ(followUp, expected);

  EXPECT_TRUE(s.runs[2].handoff->resolvedAt) << "changes resolve every review hand-off";
  // A change request logs only human_decision, with no extra selection event.
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].type, "human_decision");
}

TEST_F(Decisions, FollowUpIDIsDrawnAgainWhileThePlanHasIt) {
  Plan p;
  p.todos = {todo("MW-CHANGE-AAAAAAAA"), todo("MW-CHANGE-BBBBBBBB")};
  // A static counter lets the captureless lambda count its draws. It is reset first so a repeated
  // run starts at zero.
  static int draws;
  draws = 0;
  auto newUUID = []() -> std::string {
    const char* uuids[] = {"AAAAAAAA-0000-4000-8000-000000000000", "BBBBBBBB-0000-4000-8000-000000000000",
                           "CCCCCCCC-0000-4000-8000-000000000000"};
    return uuids[draws++];
  };
  // Each candidate takes the first 8 characters of a drawn UUID. The first two collide with
  // existing IDs, so the third draw, CCCCCCCC, is used.
  EXPECT_EQ(QuorinStore::followUpTodoID(p, newUUID), "MW-CHANGE-CCCCCCCC");
  EXPECT_EQ(draws, 3);
}

}  // namespace
}  // namespace marlowick
