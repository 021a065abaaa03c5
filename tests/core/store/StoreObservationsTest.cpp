#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

constexpr const char* kSource = "codex session S1";
constexpr const char* kRun = "R1";

// Test times are second offsets from one fixed base, so at(300) is 300 seconds after at(0) and
// offsets order events directly.
Timestamp at(std::int64_t seconds) { return timestamp::fromUnixSeconds(std::int64_t{1767225600} + seconds); }

// Runs on plan P, last active at(100).
Run run(std::string id, RunStatus status = RunStatus::active) {
  Run r = fixture::run(std::move(id), "P", status, "S1", at(0));
  // Every seeded run was last active at 100, so an observation at 10 or 90 is earlier and one at
  // 200 or more is later.
  r.lastActivityAt = at(100);
  return r;
}

// All observations share one message; only the ID, time and completions vary between tests.
SessionObservation observation(std::string id, std::int64_t seconds, std::vector<ObservedCompletion> completions = {}) {
  return SessionObservation{std::move(id), at(seconds), "said something", std::move(completions)};
}

ProgressEvent event(std::string id, std::string type, std::optional<std::string> todoID, std::int64_t seconds) {
  ProgressEvent e = fixture::event(std::move(id), "P", std::move(type), at(seconds));
  e.todoID = std::move(todoID);
  return e;
}

class StoreObservations : public StoreFixture {
 protected:
  // Plan P with todos T1..T3 (agent-owned, pending, revision 2) at revision 7,
  // and the active run R1, in a newly opened store; `adjust` changes it before
  // it is stored.
  template <class Adjust>
  QuorinStore& seed(Adjust&& adjust) {
    // The seed is stored through StoreTestAccess::change before any test calls observe, so observe
    // always starts from a stored snapshot.
    QuorinStore& store = reopen();
    StoreTestAccess::change(store, [&](StoreSnapshot& s) {
      Plan p = localPlan("P", {todo("T1"), todo("T2"), todo("T3")}, 7, at(50));
      for (Todo& t : p.todos) t.revision = 2;
      s.plans.push_back(p);
      s.runs.push_back(run(kRun));
      // adjust runs inside the same change after the defaults, so it can overwrite any seeded
      // field.
      adjust(s);
    });
    return store;
  }
  QuorinStore& seed() {
    return seed([](StoreSnapshot&) {});
  }
};

// An empty batch returns before the run is looked up or the disk is touched: an unknown run raises
// nothing and no folder is created.
TEST_F(StoreObservations, EmptyBatchTouchesNothingAtAll) {
  QuorinStore store(storePath());
  EXPECT_NO_THROW(store.observe("no such run", {}, kSource));
  EXPECT_FALSE(fs::exists(storePath().parent_path())) << "no folder, lock file or store";
}

TEST_F(StoreObservations, UnknownRunOrPlanIsNotFoundWithTheBareID) {
  // The orphan run exists but names a missing plan, so its not-found message carries the plan ID
  // "gone", not the run ID.
  QuorinStore& store = seed([](StoreSnapshot& s) {
    s.runs.push_back(run("orphan"));
    s.runs.back().planID = "gone";
  });
  // One fingerprint covers both failing calls, so neither may write anything.
  Fingerprint before = fingerprint();
  struct Case {
    std::string runID;
    std::string message;
  };
  for (const Case& c : {Case{"R9", "Not found: R9"}, Case{"orphan", "Not found: gone"}}) {
    try {
      store.observe(c.runID, {observation("O1", 200)}, kSource);
      ADD_FAILURE() << c.runID;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(fingerprint(), before);
}

TEST_F(StoreObservations, EndedRunsAndKnownBatchesWriteNothing) {
  // Paused, finished and waitingForUser runs each take the same batch, completion included,
  // without any change to the file.
  QuorinStore& store = seed([](StoreSnapshot& s) {
    for (RunStatus status : {RunStatus::paused, RunStatus::finished, RunStatus::waitingForUser}) {
      s.runs.push_back(run("ended-" + std::string(toString(status)), status));
    }
  });
  std::vector<SessionObservation> batch = {observation("O1", 200, {{"T1", "done"}}), observation("O2", 210)};
  for (RunStatus status : {RunStatus::paused, RunStatus::finished, RunStatus::waitingForUser}) {
    Fingerprint before = fingerprint();
    store.observe("ended-" + std::string(toString(status)), batch, kSource);
    EXPECT_EQ(fingerprint(), before) << toString(status);
  }

  // On the active run the batch applies once; the identical second call finds its IDs already
  // logged and writes nothing.
  store.observe(kRun, batch, kSource);
  Fingerprint once = fingerprint();
  store.observe(kRun, batch, kSource);
  EXPECT_EQ(fingerprint(), once) << "a repeated batch is already in the log";
  StoreSnapshot s = store.read();
  // Within one observation, its completion event comes before its activity event: O1:T1, then O1,
  // then O2.
  EXPECT_EQ(idsOf(s.events), (std::vector<std::string>{"O1:T1", "O1", "O2"}));
  EXPECT_EQ(s.plans[0].revision, 8);
}

TEST_F(StoreObservations, CompletionUpdatesTodoPlanRunAndLogInOrder) {
  QuorinStore& store = seed([](StoreSnapshot& s) {
    Todo& t2 = s.plans[0].todos[1];
    t2.status = TodoStatus::blocked;
    t2.blockerReason = "waiting";
    t2.stage = "build";
    s.plans[0].nextTodoID = "T2";
  });
  // These bounds show the selection event carries the time of the call, while the other events
  // carry their observation's time.
  Timestamp before = timestamp::now();
  // O1 at 90 is earlier than the run's activity at 100. O2 at 300 reports T2 twice, and only the
  // first report is applied.
  store.observe(kRun, {observation("O1", 90), observation("O2", 300, {{"T2", "tests pass"}, {"T2", "again"}})},
                kSource);
  Timestamp after = timestamp::now();

  StoreSnapshot s = store.read();
  const Plan& plan = s.plans[0];
  const Todo& t2 = plan.todos[1];
  // Evidence text joins a fixed prefix, the source and the completion note.
  std::string text = "Agent-reported completion via codex session S1: tests pass";
  EXPECT_EQ(t2.status, TodoStatus::completed);
  EXPECT_EQ(t2.revision, 3) << "raised once: the second completion of T2 is skipped";
  EXPECT_EQ(t2.evidence, std::vector<std::string>{text});
  EXPECT_EQ(t2.evidenceRecords,
            (std::vector<EvidenceRecord>{{"tests pass", "agent-reported via session watcher", kRun, at(300)}}));
  EXPECT_EQ(t2.updatedAt, at(300));
  EXPECT_EQ(t2.blockerReason, "waiting");
  EXPECT_EQ(t2.stage, "build");
  EXPECT_EQ(plan.revision, 8);
  EXPECT_EQ(plan.updatedAt, at(300));
  EXPECT_EQ(plan.nextTodoID, std::nullopt);
  EXPECT_EQ(s.runs[0].lastActivityAt, at(300));
  EXPECT_EQ(s.runs[0].lastTaskUpdateAt, at(300));
  EXPECT_EQ(s.runs[0].status, RunStatus::active);

  // Log order: O1's activity, then for O2 the selection, the completion and its activity.
  ASSERT_EQ(idsOf(s.events), (std::vector<std::string>{"O1", "O2:next", "O2:T2", "O2"}));
  const ProgressEvent& activity = s.events[0];
  EXPECT_EQ(activity.type, "session_activity");
  EXPECT_EQ(activity.message, "said something");
  EXPECT_EQ(activity.evidence, std::vector<std::string>{kSource});
  EXPECT_EQ(activity.createdAt, at(90));
  EXPECT_EQ(activity.runID, kRun);
  const ProgressEvent& next = s.events[1];
  EXPECT_EQ(next.type, "next_task_selected");
  EXPECT_EQ(next.todoID, std::nullopt);
  // The lower bound is the start floored to whole seconds, since the stored call time may drop
  // sub-second precision.
  EXPECT_GE(next.createdAt, std::chrono::floor<std::chrono::seconds>(before)) << "the time of the call";
  EXPECT_LE(next.createdAt, after);
  const ProgressEvent& completed = s.events[2];
  EXPECT_EQ(completed.type, "observed_completion");
  EXPECT_EQ(completed.todoID, "T2");
  EXPECT_EQ(completed.message, text);
  EXPECT_EQ(completed.evidence, std::vector<std::string>{text});
  EXPECT_EQ(completed.createdAt, at(300));
  EXPECT_TRUE(s.outbox.empty()) << "a local plan";
}

// An observation at 10 is still logged, but lastActivityAt keeps 100, the later time.
TEST_F(StoreObservations, EarlierObservationNeverMovesActivityBack) {
  QuorinStore& store = seed();
  store.observe(kRun, {observation("O1", 10)}, kSource);
  StoreSnapshot s = store.read();
  EXPECT_EQ(s.runs[0].lastActivityAt, at(100));
  EXPECT_EQ(idsOf(s.events), std::vector<std::string>{"O1"});
}

TEST_F(StoreObservations, CompletionsThatFailACheckAreSkippedQuietly) {
  struct Case {
    const char* name;
    std::function<void(StoreSnapshot&)> adjust;
    std::string todoID;
  };
  const std::vector<Case> cases = {
      {"unknown todo", [](StoreSnapshot&) {}, "T9"},
      {"completed", [](StoreSnapshot& s) { s.plans[0].todos[0].status = TodoStatus::completed; }, "T1"},
      {"skipped", [](StoreSnapshot& s) { s.plans[0].todos[0].status = TodoStatus::skipped; }, "T1"},
      {"human-owned", [](StoreSnapshot& s) { s.plans[0].todos[0].owner = TaskOwner::human; }, "T1"},
      {"assigned to another run", [](StoreSnapshot& s) { s.plans[0].todos[0].assignedRunID = "R2"; }, "T1"},
      {"reported at the same time",
       [](StoreSnapshot& s) { s.events.push_back(event("E1", "todo_updated", "T1", 300)); }, "T1"},
      {"reported later", [](StoreSnapshot& s) { s.events.push_back(event("E1", "todo_updated", "T1", 301)); }, "T1"},
  };
  for (const Case& c : cases) {
    // Each case rebuilds the store from an empty folder.
    fs::remove_all(storePath().parent_path());
    QuorinStore& store = seed(c.adjust);
    Plan planBefore = store.read().plans[0];
    store.observe(kRun, {observation("O1", 300, {{c.todoID, "done"}})}, kSource);
    StoreSnapshot s = store.read();
    EXPECT_EQ(s.plans[0], planBefore) << c.name;
    EXPECT_EQ(s.events.back().id, "O1") << c.name;
    EXPECT_EQ(s.events.back().type, "session_activity") << c.name;
    EXPECT_EQ(s.runs[0].lastTaskUpdateAt, std::nullopt) << c.name;
  }

  // An older report and an assignment to the observed run do not stop it.
  fs::remove_all(storePath().parent_path());
  // An assignment to the observed run itself and a report at 299, one second before the
  // observation, still allow completion, and completing clears the assignment.
  QuorinStore& store = seed([](StoreSnapshot& s) {
    s.plans[0].todos[0].assignedRunID = kRun;
    s.events.push_back(event("E1", "todo_updated", "T1", 299));
  });
  store.observe(kRun, {observation("O1", 300, {{"T1", "done"}})}, kSource);
  const Todo t1 = store.read().plans[0].todos[0];
  EXPECT_EQ(t1.status, TodoStatus::completed);
  EXPECT_EQ(t1.assignedRunID, std::nullopt);
}

TEST_F(StoreObservations, RepeatedIDInOneBatchIsRecordedOnce) {
  // The third entry repeats O1, so it counts as already known. Its T2 completion is skipped and
  // its time does not count: lastActivityAt is 210 from O2, not 220.
  QuorinStore& store = seed();
  store.observe(kRun,
                {observation("O1", 200, {{"T1", "first"}}), observation("O2", 210),
                 observation("O1", 220, {{"T2", "second copy"}})},
                kSource);
  StoreSnapshot s = store.read();
  EXPECT_EQ(idsOf(s.events), (std::vector<std::string>{"O1:T1", "O1", "O2"}));
  EXPECT_EQ(s.plans[0].todos[1].status, TodoStatus::pending) << "the repeat is treated as already known";
  EXPECT_EQ(s.plans[0].revision, 8);
  EXPECT_EQ(s.runs[0].lastActivityAt, at(210));
}

// In each case a derived ID collides, either with the log or with another entry in the same batch.
// The whole batch is refused and nothing is written, not even observations before the collision.
TEST_F(StoreObservations, DerivedEventIDsAlreadyTakenRefuseTheWholeBatch) {
  struct Case {
    const char* name;
    std::function<void(StoreSnapshot&)> adjust;
    std::vector<SessionObservation> batch;
  };
  const std::vector<Case> cases = {
      {"completion ID in the log",
       [](StoreSnapshot& s) { s.events.push_back(event("O2:T1", "activity", {}, 1)); },
       {observation("O1", 200), observation("O2", 210, {{"T1", "done"}})}},
      {"selection ID in the log",
       [](StoreSnapshot& s) {
         s.plans[0].nextTodoID = "T1";
         s.events.push_back(event("O2:next", "todo_updated", {}, 1));
       },
       {observation("O2", 210, {{"T1", "done"}})}},
      {"observation ID taken by an earlier completion",
       [](StoreSnapshot&) {},
       {observation("A", 200, {{"T1", "done"}}), observation("A:T1", 210)}},
      {"completion ID taken by an earlier observation",
       [](StoreSnapshot&) {},
       {observation("A:T1", 200), observation("A", 210, {{"T1", "done"}})}},
  };
  for (const Case& c : cases) {
    fs::remove_all(storePath().parent_path());
    QuorinStore& store = seed(c.adjust);
    Fingerprint before = fingerprint();
    try {
      store.observe(kRun, c.batch, kSource);
      ADD_FAILURE() << c.name;
    } catch (const StoreError& error) {
      EXPECT_STREQ(error.what(), "Conflict: event ID reused with different or legacy payload") << c.name;
    }
    EXPECT_EQ(fingerprint(), before) << c.name;
  }

  // A taken ID that the batch would not use refuses nothing.
  fs::remove_all(storePath().parent_path());
  QuorinStore& store = seed([](StoreSnapshot& s) {
    s.plans[0].todos[0].owner = TaskOwner::human;
    s.events.push_back(event("O1:T1", "activity", {}, 1));
    s.events.push_back(event("O1:next", "activity", {}, 1));
  });
  store.observe(kRun, {observation("O1", 200, {{"T1", "done"}, {"T2", "done"}})}, kSource);
  EXPECT_EQ(store.read().plans[0].todos[1].status, TodoStatus::completed);
}

// In case one, T1 applies before T2 hits the limit, yet nothing is written. In case two, the plan
// at kMax-1 takes the first completion to kMax and refuses the second, so the plan rises once per
// applied completion.
TEST_F(StoreObservations, RevisionsNeverWrap) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::function<void(StoreSnapshot&)> adjust;
    std::vector<ObservedCompletion> completions;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](StoreSnapshot& s) { s.plans[0].todos[1].revision = kMax; },
       {{"T1", "a"}, {"T2", "b"}},
       "Conflict: todo T2 revision cannot be raised beyond 9223372036854775807"},
      {[](StoreSnapshot& s) { s.plans[0].revision = kMax - 1; },
       {{"T1", "a"}, {"T2", "b"}},
       "Conflict: plan revision cannot be raised beyond 9223372036854775807"},
  };
  for (const Case& c : cases) {
    fs::remove_all(storePath().parent_path());
    QuorinStore& store = seed(c.adjust);
    Fingerprint before = fingerprint();
    try {
      store.observe(kRun, {observation("O1", 200, c.completions)}, kSource);
      ADD_FAILURE() << c.message;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(fingerprint(), before) << c.message;
  }
}

// For a GitHub-linked plan, the selection and completion events also go to the outbox in log
// order, while the activity event O1 stays only in the log.
TEST_F(StoreObservations, ConnectedPlanPublishesCompletionsButNotActivity) {
  QuorinStore& store = seed([](StoreSnapshot& s) {
    Plan connected = Plan::gitHubPlan("P", "octo/app", 7, "https://github.com/octo/app/issues/7", "Plan",
                                      s.plans[0].todos, 7, at(50), std::nullopt);
    connected.nextTodoID = "T1";
    s.plans[0] = connected;
  });
  store.observe(kRun, {observation("O1", 200, {{"T1", "done"}})}, kSource);
  StoreSnapshot s = store.read();
  EXPECT_EQ(idsOf(s.events), (std::vector<std::string>{"O1:next", "O1:T1", "O1"}));
  EXPECT_EQ(idsOf(s.outbox), (std::vector<std::string>{"O1:next", "O1:T1"}));
}

}  // namespace
}  // namespace marlowick
