#include <gtest/gtest.h>

#include <limits>

#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

using namespace fixture;

using std::nullopt;

// Unix seconds to Timestamp; every seeded run starts at the same fixed value.
Timestamp at(std::int64_t seconds) { return timestamp::fromUnixSeconds(seconds); }

// An ended run has its end time.
RunRecord run(std::string id, std::string planID, RunStatus status = RunStatus::active, std::string sessionID = "S1") {
  RunRecord r = fixture::run(std::move(id), std::move(planID), status, std::move(sessionID), at(1700000000));
  // Ended runs stop 100 seconds after their shared start, and the active default leaves endedAt
  // empty.
  if (status != RunStatus::active) r.endedAt = at(1700000100);
  return r;
}

Handoff handoff(EndingReason reason, std::string summary, std::optional<Ask> ask = nullopt) {
  return Handoff{reason, std::move(summary), {}, nullopt, std::move(ask)};
}

// An Ask of kind decide with no options; the default text is used as a valid ask throughout.
Ask question(std::string text = "Which database should we use?") {
  return Ask{std::move(text), AskKind::decide, {}, nullopt};
}

// Linear search by id; throws so that a missing run fails the test instead of handing back a bad
// reference.
const RunRecord& runNamed(const StoreSnapshot& s, const std::string& id) {
  for (const RunRecord& r : s.runs) {
    if (r.id == id) return r;
  }
  throw std::runtime_error("no run " + id);
}

class RunStore : public StoreFixture {
 protected:
  // Only plan, session, agent ID and resume target vary; agent "codex" and repository "/repo" are
  // fixed.
  RunRecord start(const std::string& planID, const std::string& sessionID = "S1",
                  std::optional<std::string> agentID = nullopt, std::optional<std::string> resumesRunID = nullopt) {
    return store().startRun({.planID = planID,
                             .agent = "codex",
                             .sessionID = sessionID,
                             .repositoryPath = "/repo",
                             .agentID = agentID,
                             .resumesRunID = resumesRunID});
  }
};

// --- startRun -----------------------------------------------------------------

using StartRun = RunStore;

// One active run per worker: the same plan, session and agent ID get the existing run back with no
// write, while another agent ID or session starts a new run.
TEST_F(StartRun, ReusesTheWorkersActiveRunWithoutWriting) {
  seed([](StoreSnapshot& s) { s.plans = {localPlan("P", {todo("T1")})}; });
  Timestamp before = timestamp::now();
  RunRecord first = start("P");
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.status, RunStatus::active);
  EXPECT_GE(first.startedAt, before);
  EXPECT_EQ(first.lastActivityAt, first.startedAt);
  // A new run carries none of the optional links or ending fields.
  EXPECT_FALSE(first.endedAt || first.handoff || first.resumesRunID || first.agentID || first.parentRunID);
  RunRecord stored = store().read().runs.at(0);

  // Agent name, path, parent and even a bad resume are ignored while the worker's run is active.
  expectUntouched([&] {
    // Same plan and session with another agent name, path, parent and a resume target that does
    // not exist still returns the stored run, so none of these is looked at while the run is
    // active.
    EXPECT_EQ(store().startRun({.planID = "P",
                                .agent = "claude",
                                .sessionID = "S1",
                                .repositoryPath = "/elsewhere",
                                .parentRunID = "parent",
                                .resumesRunID = "no-such-run"}),
              stored);
  });

  // Agent ID "helper" is a separate worker on the same session, so it gets its own run, and asking
  // again reuses that run.
  RunRecord subagent = start("P", "S1", "helper");
  EXPECT_NE(subagent.id, first.id);
  expectUntouched([&] { EXPECT_EQ(start("P", "S1", "helper").id, subagent.id); });
  // Session S2 is another worker again and gets a third run.
  EXPECT_NE(start("P", "S2").id, first.id);

  StoreSnapshot s = store().read();
  ASSERT_EQ(s.runs.size(), 3u);
  // Three runs created, one run_started event each; the reuses added none.
  ASSERT_EQ(s.events.size(), 3u);
  const ProgressEvent& started = s.events[0];
  EXPECT_EQ(started.type, "run_started");
  EXPECT_EQ(started.planID, "P");
  EXPECT_EQ(started.runID, first.id);
  // The start event carries only the plan and run ids.
  EXPECT_FALSE(started.todoID || started.message || started.requestSignature);
  EXPECT_TRUE(started.evidence.empty());
}

// startRun refuses an unknown plan and any resume target that is not an ended run on the same
// plan.
TEST_F(StartRun, Refusals) {
  seed([](StoreSnapshot& s) {
    s.plans = {localPlan("P", {}), localPlan("Q", {})};
    s.runs = {run("active", "P"), run("ended-elsewhere", "Q", RunStatus::paused)};
  });
  expectRefused([&] { start("nope"); }, "Not found: plan nope");
  // An active run, a run ended on plan Q, an unknown id and an empty id all give the same resume
  // refusal.
  for (std::string resumed : {"active", "ended-elsewhere", "unknown", ""}) {
    expectRefused([&] { start("P", "S9", nullopt, resumed); }, "Conflict: resume requires an ended run on this plan",
                  resumed);
  }
}

// Starting with a resume target stamps resolvedAt on that run's hand-off and settles the same
// worker's open asks on the plan.
TEST_F(StartRun, ResumingAndSettlingTheWorkersAsks) {
  seed([](StoreSnapshot& s) {
    Plan archived = localPlan("Q", {});
    archived.archivedAt = at(1700000050);
    s.plans = {localPlan("P", {}), archived};
    RunRecord resumed = run("resumed", "P", RunStatus::paused, "S0");
    resumed.handoff = handoff(EndingReason::paused, "Paused");
    resumed.handoff->resolvedAt = at(1700000200);
    RunRecord asked = run("asked", "P", RunStatus::waitingForUser);
    asked.handoff = handoff(EndingReason::decision, "Which?", question());
    RunRecord quiet = run("quiet", "P", RunStatus::paused);
    quiet.handoff = handoff(EndingReason::paused, "");
    RunRecord otherAgent = run("other-agent", "P", RunStatus::waitingForUser);
    otherAgent.agentID = "helper";
    otherAgent.handoff = asked.handoff;
    s.runs = {resumed, asked, quiet, otherAgent};
  });

  // Session S1 with no agent ID is the same worker as "asked" and "quiet", but not "other-agent",
  // which has agent ID "helper".
  RunRecord fresh = start("P", "S1", nullopt, "resumed");
  EXPECT_EQ(fresh.resumesRunID, "resumed");
  StoreSnapshot s = store().read();
  // The new run's start time is the resolvedAt that gets stamped.
  Timestamp now = runNamed(s, fresh.id).startedAt;
  EXPECT_EQ(runNamed(s, "resumed").handoff->resolvedAt, now) << "an earlier resolution is stamped again";
  EXPECT_EQ(runNamed(s, "asked").handoff->resolvedAt, now) << "the same worker's open ask is settled";
  EXPECT_FALSE(runNamed(s, "quiet").handoff->resolvedAt) << "a hand-off without an ask stays open";
  EXPECT_FALSE(runNamed(s, "other-agent").handoff->resolvedAt) << "another agent ID is another worker";

  // Plan Q has archivedAt set and still accepts a run.
  EXPECT_NO_THROW(start("Q")) << "archived plans accept runs";
}

// --- finishRun refusals -----------------------------------------------------------

using FinishRun = RunStore;

TEST_F(FinishRun, RefusalsInOrder) {
  seed([](StoreSnapshot& s) {
    Todo mine = todo("T3", TodoStatus::inProgress);
    mine.assignedRunID = "R";
    Todo theirs = todo("T4", TodoStatus::inProgress);
    theirs.assignedRunID = "someone-else";
    s.plans = {localPlan("P", {todo("T1"), todo("T2", TodoStatus::completed), mine, theirs}),
               localPlan("H", {todo("A", TodoStatus::completed), todo("B", TodoStatus::pending, TaskOwner::human)}),
               localPlan("C", {todo("A", TodoStatus::completed)})};
    RunRecord ended = run("ended", "P", RunStatus::paused);
    ended.handoff = handoff(EndingReason::paused, "Stopped");
    s.runs = {run("R", "P"),  run("orphan", "gone"), ended, run("bare", "P", RunStatus::failed),
              run("RH", "H"), run("RC", "C")};
  });

  struct Case {
    std::string label;
    std::string runID;
    RunStatus status;
    std::optional<std::string> message;
    std::optional<EndingReason> reason;
    std::optional<Ask> ask;
    std::string what;
  };
  using R = EndingReason;
  using S = RunStatus;
  // In the agent-work case T1 (pending) and T3 (held by R) are listed, while T2 (completed) and T4
  // (held by another run) are not; the first two cases name an unknown run, so status and ask
  // checks come before the run lookup.
  for (const Case& c : {
           Case{"active, before any lookup", "unknown", S::active, nullopt, nullopt, question(" "),
                "Conflict: finish cannot leave a run active"},
           Case{"invalid ask, before the lookup", "unknown", S::paused, nullopt, R::blocked, question(" \n"),
                "Conflict: ask.text must say what you need from the person"},
           Case{"unknown run", "unknown", S::paused, nullopt, R::failed, nullopt, "Not found: run unknown"},
           Case{"missing plan", "orphan", S::paused, nullopt, R::failed, nullopt, "Not found: gone"},
           Case{"reason before ask rules", "R", S::waitingForUser, nullopt, R::paused, nullopt,
                "Conflict: ending reason does not match run status"},
           Case{"waiting without ask", "R", S::waitingForUser, "Need you", nullopt, nullopt,
                "Conflict: waiting for the person requires an ask: one sentence saying what you need from them, "
                "with kind decide, check or unblock"},
           Case{"ask on a plain pause", "R", S::paused, "x", nullopt, question(),
                "Conflict: an ask belongs on a decision, review or blocked handoff"},
           Case{"ended run, other outcome", "ended", S::paused, "Stopped for now", nullopt, nullopt,
                "Conflict: run already ended with a different outcome"},
           Case{"ended run, other status", "ended", S::interrupted, "Stopped", nullopt, nullopt,
                "Conflict: run already ended with a different outcome"},
           Case{"ended run without hand-off", "bare", S::failed, nullopt, nullopt, nullopt,
                "Conflict: run already ended; start a new run"},
           Case{"agent work left", "R", S::finished, "Done", R::review, nullopt,
                "Conflict: agent work remains: T1, T3; report a pause, blocker or decision instead"},
           Case{"review with nothing for the person", "RC", S::finished, "Look", R::review, nullopt,
                "Conflict: review handoff requires a human-owned task"},
           Case{"completed past the person", "RH", S::finished, "Done", R::completed, nullopt,
                "Conflict: human review remains; finish with reason review and an actionable summary"},
           Case{"blocked without summary", "R", S::paused, " \n ", R::blocked, nullopt,
                "Conflict: handoff requires an actionable summary"},
       }) {
    // The label names the failing case in test output.
    expectRefused(
        [&] {
          store().finishRun(
              {.runID = c.runID, .status = c.status, .message = c.message, .reason = c.reason, .ask = c.ask});
        },
        c.what, c.label);
  }
}

// --- the ending-reason table ----------------------------------------------------------

struct Ending {
  RunStatus status;
  std::optional<EndingReason> reason;
  bool ask;
  std::optional<std::string> message;
  bool humanWorkOpen;
  // Either the refusal, or the hand-off's reason and summary.
  std::string refusal;
  // Defaults let refusal rows stop after the refusal text.
  EndingReason storedReason = EndingReason::completed;
  std::string summary = {};
};

// gtest prints failing rows through this, e.g. "finished/default+ask message=none human-open".
void PrintTo(const Ending& e, std::ostream* out) {
  *out << toString(e.status) << "/" << (e.reason ? toString(*e.reason) : "default") << (e.ask ? "+ask" : "")
       << " message=" << (e.message ? "\"" + *e.message + "\"" : "none") << (e.humanWorkOpen ? " human-open" : "");
}

class EndingReasons : public RunStore, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingReasons, StatusReasonAskAndSummary) {
  const Ending& e = GetParam();
  seed([&](StoreSnapshot& s) {
    std::vector<Todo> todos = {todo("T1", TodoStatus::completed)};
    // Adds a pending human-owned H1 next to completed T1, which makes a finish without a reason
    // become a review.
    if (e.humanWorkOpen) todos.push_back(todo("H1", TodoStatus::pending, TaskOwner::human));
    s.plans = {localPlan("P", todos)};
    s.runs = {run("R", "P")};
  });
  std::optional<Ask> ask;
  // Padded text, a padded option, a blank option and a blank last field; the stored ask expected
  // below has the text and option trimmed, the blank option dropped and the last field empty.
  if (e.ask) ask = Ask{"  Which database should we use?\n", AskKind::decide, {" Postgres ", "  "}, " "};
  // A refusal row checks only the message and stops.
  if (!e.refusal.empty()) {
    expectRefused(
        [&] {
          store().finishRun({.runID = "R", .status = e.status, .message = e.message, .reason = e.reason, .ask = ask});
        },
        "Conflict: " + e.refusal);
    return;
  }
  store().finishRun({.runID = "R", .status = e.status, .message = e.message, .reason = e.reason, .ask = ask});
  StoreSnapshot s = store().read();
  const RunRecord& ended = s.runs.at(0);
  EXPECT_EQ(ended.status, e.status);
  ASSERT_TRUE(ended.handoff);
  EXPECT_EQ(ended.handoff->reason, e.storedReason);
  EXPECT_EQ(ended.handoff->summary, e.summary);
  if (e.ask) {
    EXPECT_EQ(ended.handoff->ask, (Ask{"Which database should we use?", AskKind::decide, {"Postgres"}, nullopt}));
  } else {
    EXPECT_FALSE(ended.handoff->ask);
  }
  // The identical call again is accepted and writes nothing.
  expectUntouched([&] {
    // The identical call again is a repeat, compared against the stored outcome.
    store().finishRun({.runID = "R", .status = e.status, .message = e.message, .reason = e.reason, .ask = ask});
  });
}

// The ask text after trimming; rows without a usable message expect it as the summary.
constexpr const char* kAskText = "Which database should we use?";
constexpr const char* kMismatch = "ending reason does not match run status";
constexpr const char* kAskMisplaced = "an ask belongs on a decision, review or blocked handoff";
constexpr const char* kNoSummary = "handoff requires an actionable summary";

using S = RunStatus;
using R = EndingReason;
// Example rows: finished with no reason, human work open and message "Please review the copy"
// stores reason review with that summary; finished with an ask and a blank message stores review
// with the ask text as summary; waitingForUser with an ask and no message stores decision with the
// ask text; finished with human work open but no message is refused for lacking a summary.
INSTANTIATE_TEST_SUITE_P(
    Table, EndingReasons,
    ::testing::Values(
        Ending{S::finished, nullopt, false, nullopt, false, "", R::completed, ""},
        Ending{S::finished, nullopt, false, "  All done \n", false, "", R::completed, "All done"},
        Ending{S::finished, nullopt, false, nullopt, true, kNoSummary},
        Ending{S::finished, nullopt, false, "Please review the copy", true, "", R::review, "Please review the copy"},
        Ending{S::finished, nullopt, true, "  ", true, "", R::review, kAskText},
        Ending{S::finished, R::review, false, "Look", false, "review handoff requires a human-owned task"},
        Ending{S::finished, R::completed, false, "Done", true,
               "human review remains; finish with reason review and an actionable summary"},
        Ending{S::finished, R::completed, true, "Done", false, kAskMisplaced},
        Ending{S::finished, R::decision, false, "x", false, kMismatch},
        Ending{S::waitingForUser, nullopt, true, nullopt, false, "", R::decision, kAskText},
        Ending{S::waitingForUser, nullopt, true, "", false, "", R::decision, kAskText},
        Ending{S::waitingForUser, R::decision, true, "Pick one", false, "", R::decision, "Pick one"},
        Ending{S::waitingForUser, nullopt, false, "Pick one", false,
               "waiting for the person requires an ask: one sentence saying what you need from them, with kind "
               "decide, check or unblock"},
        Ending{S::waitingForUser, R::blocked, true, nullopt, false, kMismatch},
        Ending{S::paused, nullopt, false, nullopt, false, "", R::paused, ""},
        Ending{S::paused, nullopt, true, nullopt, false, kAskMisplaced},
        Ending{S::paused, R::blocked, true, "Need the staging key", false, "", R::blocked, "Need the staging key"},
        Ending{S::paused, R::blocked, false, "  ", false, kNoSummary},
        Ending{S::paused, R::review, false, "x", true, kMismatch},
        Ending{S::interrupted, nullopt, false, "Laptop closed", false, "", R::interrupted, "Laptop closed"},
        Ending{S::interrupted, R::failed, false, nullopt, false, kMismatch},
        Ending{S::failed, nullopt, false, "Build broke", false, "", R::failed, "Build broke"},
        Ending{S::failed, R::failed, true, nullopt, false, kAskMisplaced},
        Ending{S::active, R::completed, false, nullopt, false, "finish cannot leave a run active"}));

// --- finishRun effects ------------------------------------------------------------------

TEST_F(FinishRun, ReviewHandsBlockedHumanWorkBackAndReleasesTheRunsTodos) {
  // Plan P at revision 8 with nextTodoID H2: T1 completed, H1 blocked and human-owned, H2 a copy
  // of H1 held by run R, A1 in progress under R2, A2 completed and held by R.
  Plan p = localPlan("P", {});
  {
    Todo done = todo("T1", TodoStatus::completed);
    Todo blocked = todo("H1", TodoStatus::blocked, TaskOwner::human);
    blocked.blockerReason = "waiting on legal";
    blocked.ask = question();
    blocked.revision = 2;
    blocked.updatedAt = at(1700000050);
    // Same blocker, ask and revision 2 as H1, but held by R, so finishing both reopens and
    // releases it.
    Todo heldBlocked = blocked;
    heldBlocked.id = "H2";
    heldBlocked.assignedRunID = "R";
    Todo elsewhere = todo("A1", TodoStatus::inProgress);
    elsewhere.assignedRunID = "R2";
    Todo finished = todo("A2", TodoStatus::completed);
    finished.assignedRunID = "R";
    p.todos = {done, blocked, heldBlocked, elsewhere, finished};
  }
  p.revision = 8;
  p.nextTodoID = "H2";
  seed([&](StoreSnapshot& s) {
    s.plans = {p};
    RunRecord r = run("R", "P");
    r.currentTodoID = "H2";
    r.handoff = handoff(EndingReason::paused, "left over from before");
    s.runs = {r, run("R2", "P", RunStatus::active, "S2")};
  });

  // Finished, no reason, human work open and a padded message, so the hand-off becomes a review
  // with the message trimmed.
  store().finishRun({.runID = "R", .status = RunStatus::finished, .message = " Review the two blocked items "});
  StoreSnapshot s = store().read();
  const RunRecord& ended = s.runs[0];
  EXPECT_EQ(ended.status, RunStatus::finished);
  EXPECT_TRUE(ended.endedAt);
  EXPECT_EQ(ended.lastActivityAt, *ended.endedAt);
  EXPECT_FALSE(ended.currentTodoID);
  EXPECT_EQ(ended.handoff,
            (Handoff{EndingReason::review, "Review the two blocked items", {"H1", "H2", "A1"}, nullopt, nullopt}));

  const Plan& after = s.plans[0];
  // Revision 8 becomes 9 while updatedAt keeps its seeded value.
  EXPECT_EQ(after.revision, 9);
  EXPECT_EQ(after.updatedAt, p.updatedAt);
  // H2 was held by R, so the selection is cleared even with R2 still active; the next test shows
  // an unheld selection staying.
  EXPECT_FALSE(after.nextTodoID);
  // Reopening sets blocked H1 back to pending, clears the blocker reason and ask, and raises
  // revision 2 to 3.
  Todo reopened = p.todos[1];
  reopened.status = TodoStatus::pending;
  reopened.blockerReason.reset();
  reopened.ask.reset();
  reopened.revision = 3;
  EXPECT_EQ(after.todos[1], reopened) << "updatedAt stays";
  EXPECT_EQ(after.todos[2].status, TodoStatus::pending);
  EXPECT_FALSE(after.todos[2].assignedRunID);
  // H2 goes from revision 2 to 4: once for reopening, once for releasing.
  EXPECT_EQ(after.todos[2].revision, 4) << "reopened and released: raised twice";
  EXPECT_EQ(after.todos[3], p.todos[3]) << "another run's todo is left alone";
  EXPECT_FALSE(after.todos[4].assignedRunID);
  // A2 is completed but still released from R, ending at revision 1.
  EXPECT_EQ(after.todos[4].revision, 1);

  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].type, "next_task_selected");
  EXPECT_EQ(s.events[0].runID, "R");
  EXPECT_FALSE(s.events[0].todoID);
  EXPECT_EQ(s.events[1].type, "run_finished");
  EXPECT_EQ(s.events[1].message, "Review the two blocked items \u2014 unresolved todos: H1, H2, A1");
  // P is a local plan, so nothing is queued for GitHub.
  EXPECT_TRUE(s.outbox.empty());

  // Repeats compare status, reason, summary and ask only.
  seed([](StoreSnapshot& s) { s.plans[0].todos[1].status = TodoStatus::completed; });
  expectUntouched([&] {
    store().finishRun({.runID = "R", .status = RunStatus::finished, .message = "Review the two blocked items"});
  });
  expectRefused([&] { store().finishRun({.runID = "R", .status = RunStatus::finished, .message = "Review them"}); },
                "Conflict: run already ended with a different outcome");
}

TEST_F(FinishRun, AnUnheldNextTodoStaysWhileAnotherRunOfThePlanIsActive) {
  Plan p = Plan::gitHubPlan("G", "o/r", 7, "https://github.com/o/r/issues/7", "Plan G", {todo("N1"), todo("N2")}, 0,
                            at(1700000000), nullopt);
  p.nextTodoID = "N1";
  seed([&](StoreSnapshot& s) {
    s.plans = {p};
    s.runs = {run("Ra", "G"), run("Rb", "G", RunStatus::active, "S2")};
  });

  store().finishRun({.runID = "Ra", .status = RunStatus::paused});
  StoreSnapshot s = store().read();
  EXPECT_EQ(s.plans[0].nextTodoID, "N1");
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].type, "run_paused");
  // No summary, so the message is only the unresolved list with no leading dash.
  EXPECT_EQ(s.events[0].message, "unresolved todos: N1, N2");

  // Rb is the plan's last active run; ending it clears the selection.
  store().finishRun({.runID = "Rb", .status = RunStatus::interrupted, .message = ""});
  s = store().read();
  EXPECT_FALSE(s.plans[0].nextTodoID) << "the last active run takes the selection with it";
  EXPECT_EQ(s.plans[0].revision, 2);
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[1].type, "next_task_selected");
  EXPECT_EQ(s.events[2].type, "run_interrupted");
  // G is a GitHub plan, so every event finishing wrote is also queued in the outbox.
  EXPECT_EQ(s.outbox, s.events) << "a connected plan's run events are queued for GitHub";
}

TEST_F(FinishRun, EmptyPlanGivesAPresentEmptyMessage) {
  seed([](StoreSnapshot& s) {
    s.plans = {localPlan("P", {})};
    s.runs = {run("R", "P")};
  });
  store().finishRun({.runID = "R", .status = RunStatus::failed});
  EXPECT_EQ(store().read().events.at(0).message, "");
}

TEST_F(FinishRun, RefusesToWrapARevision) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  seed([&](StoreSnapshot& s) {
    Plan full = localPlan("P", {});
    full.revision = kMax;
    Todo held = todo("T1");
    held.assignedRunID = "RQ";
    held.revision = kMax;
    s.plans = {full, localPlan("Q", {held})};
    s.runs = {run("RP", "P"), run("RQ", "Q")};
  });
  expectRefused([&] { store().finishRun({.runID = "RP", .status = RunStatus::paused}); },
                "Conflict: plan revision cannot be raised beyond 9223372036854775807");
  expectRefused([&] { store().finishRun({.runID = "RQ", .status = RunStatus::paused}); },
                "Conflict: todo T1 revision cannot be raised beyond 9223372036854775807");
}

// --- families -----------------------------------------------------------------------------

using RunFamilies = RunStore;

// Parent and child, and two children of one parent, share a family; a grandparent and grandchild,
// two unrelated runs, or any unknown id do not.
TEST_F(RunFamilies, ParentsAndSiblingsShareAFamily) {
  seed([](StoreSnapshot& s) {
    s.plans = {localPlan("P", {})};
    RunRecord child1 = run("C1", "P");
    child1.parentRunID = "parent";
    RunRecord child2 = run("C2", "P");
    child2.parentRunID = "parent";
    RunRecord grandchild = run("G", "P");
    grandchild.parentRunID = "C1";
    s.runs = {run("parent", "P"), child1, child2, grandchild, run("X", "P"), run("Y", "P")};
  });
  struct Case {
    std::string a, b;
    bool shared;
  };
  for (const Case& c : {Case{"parent", "C1", true}, Case{"C1", "parent", true}, Case{"C1", "C2", true},
                        Case{"parent", "G", false}, Case{"G", "parent", false}, Case{"X", "Y", false},
                        Case{"parent", "unknown", false}, Case{"unknown", "C1", false}}) {
    // Called through StoreTestAccess; the pairs are checked in both orders so each answer is shown
    // to be symmetric.
    EXPECT_EQ(StoreTestAccess::runsShareFamily(store(), c.a, c.b), c.shared) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace marlowick
