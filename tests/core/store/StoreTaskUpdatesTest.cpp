#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "core/store/QuorinStore.h"
#include "core/store/RequestSignature.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

using namespace fixture;

// Fixed seed time for seeded events and records; ActivityReportTouchesOnlyTheRun expects a real
// update to move lastActivityAt past it.
const Timestamp kSeedTime = timestamp::fromUnixSeconds(std::int64_t{1704067200});

// Plan P at revision 3 with pending T1..T3 and completed T4; run R1 active on P.
class TaskUpdates : public StoreFixture {
 protected:
  void SetUp() override {
    seed([](StoreSnapshot& s) {
      s.plans.push_back(
          localPlan("P", {todo("T1"), todo("T2"), todo("T3"), todo("T4", TodoStatus::completed)}, 3, kSeedTime));
      s.runs.push_back(run("R1", "P"));
    });
  }

  // Reads the store afresh on every call and caches nothing, so a helper used after update sees
  // the written state.
  StoreSnapshot snapshot() { return store().read(); }
  // Only one plan is ever seeded, so the first plan is plan P.
  Plan plan() { return snapshot().plans.front(); }
  Todo todoNamed(const std::string& id) {
    for (const Todo& t : plan().todos) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no todo " << id;
    return {};
  }
  // Same lookup over runs, with the same non-fatal miss handling.
  RunRecord runNamed(const std::string& id) {
    for (const RunRecord& r : snapshot().runs) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no run " << id;
    return {};
  }
  // Events come back in log order. Tests index them by position, so log[0] is the oldest.
  std::vector<ProgressEvent> events() { return snapshot().events; }
};

// Each case is built so that every check the store makes before the targeted one passes. The
// expected message therefore pins both the wording and the order in which update checks its input.
TEST_F(TaskUpdates, RefusalsInOrderLeaveTheFileAlone) {
  // Valid ask text, so the cases that use it can only fail on where the ask is allowed.
  const Ask question{"Which branch?", AskKind::decide, {}, {}};
  // A null setup means the case runs on the base seed alone. The call lambda receives the store
  // the loop hands it.
  struct Case {
    std::string name;
    std::function<void(StoreSnapshot&)> setup;
    std::function<void(QuorinStore&)> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"invalid ask before the status check", nullptr,
       [](QuorinStore& s) {
         // Run "nobody" does not exist, yet the blank ask text is what gets reported. Ask
         // validation therefore comes before the run lookup.
         s.update({.runID = "nobody",
                   .todoID = "T1",
                   .status = TodoStatus::inProgress,
                   .eventID = "E",
                   .expectedTodoRevision = 0,
                   .ask = Ask{"  ", AskKind::check, {}, {}}});
       },
       "Conflict: ask.text must say what you need from the person"},
      {"ask on a status other than blocked", nullptr,
       [&](QuorinStore& s) {
         // A valid ask on an in-progress status fails before the unknown run is noticed. Together
         // with the next case, this shows an ask is refused both on a non-blocked status and with
         // no status at all.
         s.update({.runID = "nobody",
                   .todoID = "T1",
                   .status = TodoStatus::inProgress,
                   .eventID = "E",
                   .expectedTodoRevision = 0,
                   .ask = question});
       },
       "Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead"},
      {"ask without a status", nullptr,
       [&](QuorinStore& s) { s.update({.runID = "nobody", .eventID = "E", .ask = question}); },
       "Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead"},
      {"event ID of another operation, before the run lookup",
       [](StoreSnapshot& s) {
         // E-start is already taken by a run_started event. Reusing it here is refused even though
         // run "nobody" is unknown, so the event ID check precedes the run lookup.
         s.events.push_back({"E-start", "run_started", "P", "R1", {}, {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) { s.update({.runID = "nobody", .eventID = "E-start"}); },
       "Conflict: event ID reused with different or legacy payload"},
      {"unknown run", nullptr, [](QuorinStore& s) { s.update({.runID = "nobody"}); }, "Not found: run nobody"},
      {"run not active", [](StoreSnapshot& s) { s.runs.push_back(run("R-paused", "P", RunStatus::paused, "S9")); },
       [](QuorinStore& s) {
         s.update({.runID = "R-paused",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Conflict: run is not active; start a new run before reporting"},
      {"run of a missing plan",
       [](StoreSnapshot& s) { s.runs.push_back(run("R-orphan", "GONE", RunStatus::active, "S9")); },
       [](QuorinStore& s) { s.update({.runID = "R-orphan"}); }, "Not found: plan GONE"},
      {"next todo without the plan revision", nullptr,
       [](QuorinStore& s) {
         s.update({.runID = "R1", .todoID = "T9", .status = TodoStatus::completed, .eventID = "E", .nextTodoID = "T2"});
       },
       "Conflict: expected revision required for plan; get_plan, then retry with revision 3"},
      {"next todo with a stale plan revision", nullptr,
       [](QuorinStore& s) { s.update({.runID = "R1", .eventID = "E", .nextTodoID = "", .expectedPlanRevision = 2}); },
       "Conflict: stale plan revision 2; current revision is 3; reload before retrying"},
      {"todo ID without status, although the todo exists", nullptr,
       [](QuorinStore& s) { s.update({.runID = "R1", .todoID = "T1", .eventID = "E", .expectedTodoRevision = 0}); },
       "Not found: todo T1"},
      {"unknown todo", nullptr,
       [](QuorinStore& s) {
         s.update({.runID = "R1",
                   .todoID = "T9",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Not found: todo T9"},
      {"todo revision missing", nullptr,
       [](QuorinStore& s) { s.update({.runID = "R1", .todoID = "T1", .status = TodoStatus::completed}); },
       "Conflict: expected revision required for todo T1; get_plan, then retry with revision 0"},
      {"todo revision stale", [](StoreSnapshot& s) { s.plans[0].todos[0].revision = 4; },
       [](QuorinStore& s) {
         // The seed raises T1 to revision 4, and the call expects 3. The message names both
         // numbers.
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 3});
       },
       "Conflict: stale todo T1 revision 3; current revision is 4; reload before retrying"},
      {"human-owned todo", [](StoreSnapshot& s) { s.plans[0].todos[0].owner = TaskOwner::human; },
       [](QuorinStore& s) {
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Conflict: human tasks require an explicit human decision"},
      {"todo held by an active run of another session",
       [](StoreSnapshot& s) {
         // R-other is active on the same plan but seeded with a different fourth argument ("S2"
         // instead of R1's), and it holds T1.
         s.runs.push_back(run("R-other", "P", RunStatus::active, "S2"));
         s.plans[0].todos[0].assignedRunID = "R-other";
       },
       [](QuorinStore& s) {
         // R1 may not take T1 from that run. Compare FamilyRunsTakeOverATodo, where a run with the
         // same parent may.
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Conflict: task is assigned to another active run"},
      {"skip with a blank reason", nullptr,
       [](QuorinStore& s) {
         // Space, newline and U+00A0 no-break space all count as blank. A reason that trims to
         // nothing is treated like a missing one.
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::skipped,
                   .message = " \n\u00a0",
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Conflict: skipping a task requires a reason"},
      {"skip without a reason", nullptr,
       [](QuorinStore& s) {
         s.update(
             {.runID = "R1", .todoID = "T1", .status = TodoStatus::skipped, .eventID = "E", .expectedTodoRevision = 0});
       },
       "Conflict: skipping a task requires a reason"},
      {"next todo not in the plan", nullptr,
       [](QuorinStore& s) {
         // The plan revision is current, so the failure comes from T9 not being in the plan.
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::inProgress,
                   .eventID = "E",
                   .nextTodoID = "T9",
                   .expectedTodoRevision = 0,
                   .expectedPlanRevision = 3});
       },
       "Not found: next todo T9"},
      {"next todo already completed", nullptr,
       [](QuorinStore& s) { s.update({.runID = "R1", .eventID = "E", .nextTodoID = "T4", .expectedPlanRevision = 3}); },
       "Conflict: next todo must be unfinished"},
      {"next todo completed by the same call", nullptr,
       [](QuorinStore& s) {
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .nextTodoID = "T1",
                   .expectedTodoRevision = 0,
                   .expectedPlanRevision = 3});
       },
       "Conflict: next todo must be unfinished"},
      // Appending would drop the selection event silently while reporting success.
      {"derived selection event ID already in the log",
       [](StoreSnapshot& s) {
         s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T3", {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) { s.update({.runID = "R1", .eventID = "E", .nextTodoID = "T2", .expectedPlanRevision = 3}); },
       "Conflict: event ID reused with different or legacy payload"},
      {"completing the selected todo when its clearing event ID is taken",
       [](StoreSnapshot& s) {
         s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T1", {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) {
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = 0});
       },
       "Conflict: event ID reused with different or legacy payload"},
      {"todo revision at the top of the range", [](StoreSnapshot& s) { s.plans[0].todos[0].revision = kMaxRevision; },
       [](QuorinStore& s) {
         // T1 already sits at kMaxRevision, so the one raise a completion needs would overflow.
         // The message names 9223372036854775807, the largest signed 64-bit value.
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .expectedTodoRevision = kMaxRevision});
       },
       "Conflict: todo T1 revision cannot be raised beyond 9223372036854775807"},
      {"plan revision raised twice past the top", [](StoreSnapshot& s) { s.plans[0].revision = kMaxRevision - 1; },
       [](QuorinStore& s) {
         s.update({.runID = "R1",
                   .todoID = "T1",
                   .status = TodoStatus::completed,
                   .eventID = "E",
                   .nextTodoID = "T2",
                   .expectedTodoRevision = 0,
                   .expectedPlanRevision = kMaxRevision - 1});
       },
       "Conflict: plan revision cannot be raised beyond 9223372036854775807"},
  };
  // SetUp already ran once for this test. The loop resets and reseeds so that one case's seed or
  // any stray write never carries into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    SetUp();
    if (c.setup) seed(c.setup);
    // Taken after the case's own seed, so only the refused call itself is measured.
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] { c.call(store()); }), c.expected);
    // An unchanged fingerprint shows the refusal left the stored file untouched, not merely that
    // an error was raised.
    EXPECT_EQ(fingerprint(), before);
  }
}

// Repeating a call with the same event ID and payload is a no-op. This holds even once the run is
// finished, which would otherwise be refused with "run is not active".
TEST_F(TaskUpdates, RepeatWritesNothingEvenAfterTheRunEnded) {
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::completed,
                  .message = "done",
                  .evidence = {"tests pass"},
                  .eventID = "E1",
                  .expectedTodoRevision = 0});
  Fingerprint afterFirst = fingerprint();
  // Identical to the first call, including event ID E1, so it is recognised as a repeat and writes
  // nothing.
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::completed,
                  .message = "done",
                  .evidence = {"tests pass"},
                  .eventID = "E1",
                  .expectedTodoRevision = 0});
  EXPECT_EQ(fingerprint(), afterFirst);

  // Ends the run between calls. The fingerprint is retaken afterwards so that only the repeat is
  // measured.
  seed([](StoreSnapshot& s) { s.runs[0].status = RunStatus::finished; });
  Fingerprint finished = fingerprint();
  // The repeat succeeds, so repeat detection happens before the run-status check seen in the "run
  // not active" case.
  EXPECT_NO_THROW(store().update({.runID = "R1",
                                  .todoID = "T1",
                                  .status = TodoStatus::completed,
                                  .message = "done",
                                  .evidence = {"tests pass"},
                                  .eventID = "E1",
                                  .expectedTodoRevision = 0}));
  EXPECT_EQ(fingerprint(), finished);
  auto log = events();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const ProgressEvent& e) { return e.type == "todo_updated"; }), 1);
}

TEST_F(TaskUpdates, ReusedEventIDWithAnotherRequestIsRefused) {
  const TaskUpdateRequest first{.runID = "R1",
                                .todoID = "T1",
                                .status = TodoStatus::inProgress,
                                .message = "start",
                                .evidence = {"a"},
                                .eventID = "E1",
                                .nextTodoID = "T1",
                                .expectedTodoRevision = 0,
                                .expectedPlanRevision = 3};
  store().update(first);
  // Each changes one value of the first request and keeps its event ID.
  const std::vector<std::pair<std::string, std::function<void(TaskUpdateRequest&)>>> variants = {
      {"message", [](TaskUpdateRequest& r) { r.message = "start!"; }},
      {"evidence", [](TaskUpdateRequest& r) { r.evidence.clear(); }},
      {"next todo", [](TaskUpdateRequest& r) { r.nextTodoID = ""; }},
      {"todo revision", [](TaskUpdateRequest& r) { r.expectedTodoRevision = 1; }},
      {"the derived ID as an event ID", [](TaskUpdateRequest& r) { r.eventID = "E1:next"; }},
  };
  Fingerprint before = fingerprint();
  // Each variant starts from a copy of the first request, so exactly one value differs from what
  // is stored under E1.
  for (const auto& [name, change] : variants) {
    TaskUpdateRequest request = first;
    change(request);
    // The last variant leaves the payload intact but uses "E1:next". That ID is taken by the first
    // call's derived event, whose payload differs, so it is refused like the others.
    EXPECT_EQ(failure([&] { store().update(request); }), "Conflict: event ID reused with different or legacy payload")
        << name;
  }
  EXPECT_EQ(fingerprint(), before);
}

// Without an event ID, each call gets a fresh ID, so two identical calls both append.
TEST_F(TaskUpdates, CallsWithoutEventIDAreNeverRepeats) {
  store().update({.runID = "R1", .message = "ping"});
  store().update({.runID = "R1", .message = "ping"});
  auto log = events();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].id, log[1].id);
  // The signatures still match because the event ID is not part of the signed text, as
  // SignatureOfABareActivityReport checks.
  EXPECT_EQ(log[0].requestSignature, log[1].requestSignature);
  for (const auto& event : log) {
    // Accepts only upper-case hex in the 8-4-4-4-12 UUID layout.
    EXPECT_TRUE(std::regex_match(event.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << "a fresh upper-case UUID: " << event.id;
  }
}

// A taken derived ID only matters when the call would append that event.
TEST_F(TaskUpdates, TakenDerivedIDDoesNotBlockAnUpdateThatSelectsNothing) {
  // "E:next" is already taken by a selection of T3.
  seed([](StoreSnapshot& s) {
    s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T3", {}, {}, kSeedTime, {}});
  });
  store().update(
      {.runID = "R1", .todoID = "T1", .status = TodoStatus::inProgress, .eventID = "E", .expectedTodoRevision = 0});
  EXPECT_EQ(todoNamed("T1").status, TodoStatus::inProgress);
  // An in-progress update neither names nor clears a selection, so T3 remains next.
  EXPECT_EQ(plan().nextTodoID, "T3");
}

TEST_F(TaskUpdates, CompletionClearsTheSideFieldsAndTheSelection) {
  seed([](StoreSnapshot& s) {
    // Fills every side field that completion is expected to clear.
    Todo& t = s.plans[0].todos[0];
    t.status = TodoStatus::blocked;
    t.assignedRunID = "R1";
    t.blockerReason = "waiting";
    t.ask = Ask{"Which?", AskKind::decide, {}, {}};
    t.skipReason = "stale";
    // Revision 2 matches the expectedTodoRevision the call sends.
    t.revision = 2;
    // Selects T1 under the ID "sel", so completing T1 has to clear the selection.
    s.events.push_back({"sel", "next_task_selected", "P", "R1", "T1", {}, {}, kSeedTime, {}});
    s.runs[0].currentTodoID = "T1";
  });
  // Floored to whole seconds so the GE checks below still hold if stored times are kept at second
  // precision.
  Timestamp start = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::completed,
                  .message = "all green",
                  .evidence = {"ctest", "review"},
                  .eventID = "E1",
                  .expectedTodoRevision = 2});

  Plan p = plan();
  const Todo& t = p.todos[0];
  EXPECT_EQ(t.status, TodoStatus::completed);
  EXPECT_EQ(t.revision, 3);
  EXPECT_EQ(p.revision, 4);
  EXPECT_FALSE(t.assignedRunID || t.skipReason || t.blockerReason || t.ask);
  // Evidence is stored twice: as plain strings and as records. Each record carries its source, the
  // reporting run and the time.
  EXPECT_EQ(t.evidence, (std::vector<std::string>{"ctest", "review"}));
  ASSERT_EQ(t.evidenceRecords.size(), 2u);
  EXPECT_EQ(t.evidenceRecords[1].text, "review");
  EXPECT_EQ(t.evidenceRecords[1].source, "agent-reported");
  EXPECT_EQ(t.evidenceRecords[1].runID, "R1");
  EXPECT_GE(t.evidenceRecords[1].recordedAt, start);
  EXPECT_FALSE(p.nextTodoID);

  RunRecord r = runNamed("R1");
  EXPECT_FALSE(r.currentTodoID);
  ASSERT_TRUE(r.lastTaskUpdateAt);
  EXPECT_GE(*r.lastTaskUpdateAt, start);

  auto log = events();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].type, "todo_updated");
  EXPECT_EQ(log[1].message, "all green");
  // 64 characters is the hex length of a SHA-256 digest.
  EXPECT_EQ(log[1].requestSignature->size(), 64u);
  EXPECT_EQ(log[2].id, "E1:next");
  EXPECT_EQ(log[2].type, "next_task_selected");
  EXPECT_FALSE(log[2].todoID);
  EXPECT_FALSE(log[2].requestSignature);
}

TEST_F(TaskUpdates, BlockedTodoKeepsTheValidatedAskAndItsReason) {
  // The ask arrives padded with spaces, with a blank option and a blank location.
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::blocked,
                  .eventID = "E1",
                  .expectedTodoRevision = 0,
                  .ask = Ask{"  Which branch?  ", AskKind::decide, {" main ", "  "}, " "}});
  Todo t = todoNamed("T1");
  // Stored as validated: text and options trimmed, the blank option dropped, and the blank
  // location removed.
  EXPECT_EQ(t.ask, (Ask{"Which branch?", AskKind::decide, {"main"}, {}}));
  // With no message, the trimmed ask text becomes the blocker reason.
  EXPECT_EQ(t.blockerReason, "Which branch?");
  EXPECT_EQ(t.assignedRunID, "R1");
  EXPECT_EQ(runNamed("R1").currentTodoID, "T1");

  // T1 is now at revision 1 after the first block. The message is present but empty.
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::blocked,
                  .message = "",
                  .eventID = "E2",
                  .expectedTodoRevision = 1,
                  .ask = Ask{"Which branch?", AskKind::decide, {}, {}}});
  EXPECT_EQ(todoNamed("T1").blockerReason, "") << "a message, even empty, wins over the ask";

  // Revision 2 after two blocks. No ask is sent this time.
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::blocked,
                  .message = "still stuck",
                  .eventID = "E3",
                  .expectedTodoRevision = 2});
  t = todoNamed("T1");
  EXPECT_FALSE(t.ask) << "blocking again without an ask removes it";
  EXPECT_EQ(t.blockerReason, "still stuck");
}

// The blank check in the refusal cases looks at trimmed text, but the stored reason keeps its
// padding.
TEST_F(TaskUpdates, SkipReasonIsStoredUntrimmed) {
  store().update({.runID = "R1",
                  .todoID = "T2",
                  .status = TodoStatus::skipped,
                  .message = "  not needed  ",
                  .eventID = "E1",
                  .expectedTodoRevision = 0});
  Todo t = todoNamed("T2");
  EXPECT_EQ(t.skipReason, "  not needed  ");
  EXPECT_FALSE(t.assignedRunID);
  EXPECT_EQ(runNamed("R1").currentTodoID, "T2") << "finishing another todo than the current one makes it current";
}

// An empty nextTodoID is a present value and means "clear the selection". Leaving the field out
// would not touch the plan, as ActivityReportTouchesOnlyTheRun shows.
TEST_F(TaskUpdates, EmptyNextTodoClearsTheSelectionEvenWhenNoneWasMade) {
  store().update({.runID = "R1", .eventID = "E1", .nextTodoID = "", .expectedPlanRevision = 3});
  Plan p = plan();
  // One raise for the selection change alone, 3 to 4, even though nothing was selected before.
  EXPECT_EQ(p.revision, 4);
  EXPECT_FALSE(p.nextTodoID);
  auto log = events();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, "activity");
  EXPECT_EQ(log[1].id, "E1:next");
  EXPECT_FALSE(log[1].todoID);
  // A selection change counts as a task update, unlike a bare activity report.
  EXPECT_TRUE(runNamed("R1").lastTaskUpdateAt);
}

TEST_F(TaskUpdates, NamingANextTodoRaisesThePlanTwiceAndLasts) {
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::inProgress,
                  .eventID = "E1",
                  .nextTodoID = "T2",
                  .expectedTodoRevision = 0,
                  .expectedPlanRevision = 3});
  Plan p = plan();
  EXPECT_EQ(p.revision, 5);
  EXPECT_EQ(p.nextTodoID, "T2");
  // The last event is the derived selection event, and it names T2.
  EXPECT_EQ(events().back().todoID, "T2");
}

TEST_F(TaskUpdates, FamilyRunsTakeOverATodo) {
  // R1 and R-sibling share the parent R-parent. The sibling holds T1, and T1 is still at revision
  // 0.
  seed([](StoreSnapshot& s) {
    RunRecord parent = run("R-parent", "P");
    RunRecord sibling = run("R-sibling", "P");
    sibling.parentRunID = "R-parent";
    s.runs[0].parentRunID = "R-parent";
    s.runs.push_back(parent);
    s.runs.push_back(sibling);
    s.plans[0].todos[0].assignedRunID = "R-sibling";
    s.plans[0].todos[0].status = TodoStatus::inProgress;
  });
  store().update(
      {.runID = "R1", .todoID = "T1", .status = TodoStatus::inProgress, .eventID = "E1", .expectedTodoRevision = 0});
  EXPECT_EQ(todoNamed("T1").assignedRunID, "R1");
}

TEST_F(TaskUpdates, ActivityReportTouchesOnlyTheRun) {
  Plan before = plan();
  std::optional<Timestamp> lastTaskUpdate = runNamed("R1").lastTaskUpdateAt;
  store().update({.runID = "R1", .message = "reading code", .evidence = {"src/a.cpp"}, .eventID = "E1"});
  EXPECT_EQ(plan(), before);
  RunRecord r = runNamed("R1");
  EXPECT_GT(r.lastActivityAt, kSeedTime);
  // Activity alone leaves lastTaskUpdateAt as it was, unlike the selection-only call in
  // EmptyNextTodoClearsTheSelectionEvenWhenNoneWasMade.
  EXPECT_EQ(r.lastTaskUpdateAt, lastTaskUpdate);
  auto log = events();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].type, "activity");
  EXPECT_EQ(log[0].message, "reading code");
  EXPECT_EQ(log[0].evidence, std::vector<std::string>{"src/a.cpp"});
  EXPECT_FALSE(log[0].todoID);
}

// Expected digests were computed apart from this code, with
//   printf '%s' '<text>' | sha256sum
TEST_F(TaskUpdates, SignatureOfABareActivityReport) {
  // {"evidence":[],"message":null,"next":null,"planRevision":null,"run":"RUN-1","status":null,"todo":null,"todoRevision":null}
  constexpr const char* kText =
      R"({"evidence":[],"message":null,"next":null,"planRevision":null,"run":"RUN-1","status":null,"todo":null,"todoRevision":null})";
  constexpr const char* kDigest = "3a84ccb87f599381800d53dc57043d89ea70b38fbf91a6d89772508f9437da23";
  // Adds run RUN-1 so the signed run ID matches the text exactly.
  seed([](StoreSnapshot& s) { s.runs.push_back(run("RUN-1", "P", RunStatus::active, "S5")); });
  store().update({.runID = "RUN-1", .eventID = "E-bare"});
  EXPECT_EQ(events().back().requestSignature, kDigest);
  // Keys are sorted. Absent values are written as null and no evidence as an empty array, while
  // the "ask" key is left out entirely when there is no ask.
  EXPECT_EQ(RequestSignature::text({.runID = "RUN-1", .eventID = "E-bare"}), kText)
      << "the event ID names the request; it is not part of it";
}

// Every value present but the ask: stored signatures keep their bytes
// whichever way the text is built.
TEST_F(TaskUpdates, SignatureOfEveryValue) {
  // Status is written in snake case ("in_progress"), and revisions are written as bare numbers.
  constexpr const char* kText =
      R"({"evidence":["e"],"message":"m","next":"T2","planRevision":4,"run":"R1","status":"in_progress",)"
      R"("todo":"T1","todoRevision":3})";
  constexpr const char* kDigest = "b5146781d97bdb3181a0910dc088f5076518f5463242a469cc170f12e3a4c8f0";
  TaskUpdateRequest request{.runID = "R1",
                            .todoID = "T1",
                            .status = TodoStatus::inProgress,
                            .message = "m",
                            .evidence = {"e"},
                            .eventID = "E-all",
                            .nextTodoID = "T2",
                            .expectedTodoRevision = 3,
                            .expectedPlanRevision = 4};
  EXPECT_EQ(RequestSignature::text(request), kText);
  // of is checked against a digest computed outside this code, so any change to how the text is
  // built shows up here.
  EXPECT_EQ(RequestSignature::of(request), kDigest);
}

// The ask is serialised to JSON on its own and then embedded as a string. The slash in
// "release/1.0" is escaped as \/ inside the ask, and that text is escaped again, giving \\\/ in
// the outer text.
TEST_F(TaskUpdates, SignatureNestsTheAskWithItsSlashEscapedTwice) {
  // {"ask":"{\"kind\":\"decide\",\"options\":[\"main\",\"release\\\/1.0\"],\"text\":\"Which
  // branch?\"}","evidence":["see docs\/setup.md"],"message":"Need a
  // call","next":null,"planRevision":null,"run":"R1","status":"blocked","todo":"T1","todoRevision":2}
  constexpr const char* kText =
      R"({"ask":"{\"kind\":\"decide\",\"options\":[\"main\",\"release\\\/1.0\"],\"text\":\"Which branch?\"}",)"
      R"("evidence":["see docs\/setup.md"],"message":"Need a call","next":null,"planRevision":null,"run":"R1",)"
      R"("status":"blocked","todo":"T1","todoRevision":2})";
  constexpr const char* kDigest = "0848d9ff381db44b707629921b3d8a6aa8f00d84640bc8121dbb8f4b73eb5227";
  // Raises T1 to revision 2, matching the expectedTodoRevision the call sends.
  seed([](StoreSnapshot& s) { s.plans[0].todos[0].revision = 2; });
  // The signature covers the ask as validated: trimmed, blank options and location dropped.
  Ask asked{" Which branch? ", AskKind::decide, {"main", " release/1.0 ", ""}, "  "};
  // The store is given the unvalidated ask. It signs the ask only after validating it.
  store().update({.runID = "R1",
                  .todoID = "T1",
                  .status = TodoStatus::blocked,
                  .message = "Need a call",
                  .evidence = {"see docs/setup.md"},
                  .eventID = "E-ask",
                  .expectedTodoRevision = 2,
                  .ask = asked});
  // The digest stored on the event matches the externally computed one.
  EXPECT_EQ(events().back().requestSignature, kDigest);
  // The event ID is left out and the ask is passed through validated(). This text matching shows
  // the stored digest covers the validated ask, not the raw one.
  EXPECT_EQ(RequestSignature::text({.runID = "R1",
                                    .todoID = "T1",
                                    .status = TodoStatus::blocked,
                                    .message = "Need a call",
                                    .evidence = {"see docs/setup.md"},
                                    .expectedTodoRevision = 2,
                                    .ask = asked.validated()}),
            kText);
}

}  // namespace
}  // namespace marlowick
