#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>

#include "core/store/QuorinStore.h"
#include "core/store/RequestSignature.h"
#include "platform/Crypto.h"
#include "support/StoreTestAccess.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

// Inside a test fixture "Run" names the test's own Run().
using RunRecord = marlowick::Run;

constexpr std::int64_t kMaxRevision = std::numeric_limits<std::int64_t>::max();
const Timestamp kSeedTime = timestamp::fromUnixSeconds(std::int64_t{1704067200});

// What a write would change: the bytes, the modification time and the inode
// (every write replaces the file).
struct FileState {
  std::string bytes;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanos = 0;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
  friend void PrintTo(const FileState& state, std::ostream* out) {
    *out << state.bytes.size() << " bytes, mtime " << state.mtimeSeconds << "." << state.mtimeNanos << ", inode "
         << state.inode;
  }
};

FileState fileState(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {files::readFile(path), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ino};
}

Todo todo(std::string id, TodoStatus status = TodoStatus::pending, std::int64_t revision = 0) {
  Todo t(id, "Do " + id, "Check " + id, status);
  t.revision = revision;
  return t;
}

RunRecord run(std::string id, std::string planID, std::string sessionID, RunStatus status = RunStatus::active) {
  return RunRecord(std::move(id), std::move(planID), "codex", std::move(sessionID), "/repo", status, kSeedTime,
                   std::nullopt, kSeedTime);
}

// Plan P at revision 3 with pending T1..T3 and completed T4; run R1 active on P.
class TaskUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("marlowick-updates-" + crypto::newUUID());
    store_ = std::make_unique<QuorinStore>(root_ / "store-v3.json");
    seed([](StoreSnapshot& s) {
      Plan p;
      p.id = "P";
      p.title = "Plan P";
      p.todos = {todo("T1"), todo("T2"), todo("T3"), todo("T4", TodoStatus::completed)};
      p.revision = 3;
      p.updatedAt = kSeedTime;
      p.creationRequestKey = "key-P";
      s.plans.push_back(p);
      s.runs.push_back(run("R1", "P", "S1"));
    });
  }
  void TearDown() override { fs::remove_all(root_); }

  template <class Change>
  void seed(Change&& change) {
    StoreTestAccess::change(*store_, std::forward<Change>(change));
  }

  FileState file() const { return fileState(store_->url()); }
  StoreSnapshot snapshot() { return store_->read(); }
  Plan plan() { return snapshot().plans.front(); }
  Todo todoNamed(const std::string& id) {
    for (const Todo& t : plan().todos) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no todo " << id;
    return {};
  }
  RunRecord runNamed(const std::string& id) {
    for (const RunRecord& r : snapshot().runs) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "no run " << id;
    return {};
  }
  std::vector<ProgressEvent> events() { return snapshot().events; }

  fs::path root_;
  std::unique_ptr<QuorinStore> store_;
};

std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST_F(TaskUpdates, RefusalsInOrderLeaveTheFileAlone) {
  const Ask question{"Which branch?", AskKind::decide, {}, {}};
  struct Case {
    std::string name;
    std::function<void(StoreSnapshot&)> setup;
    std::function<void(QuorinStore&)> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"invalid ask before the status check", nullptr,
       [](QuorinStore& s) {
         s.update("nobody", "T1", TodoStatus::inProgress, {}, {}, "E", {}, 0, {}, Ask{"  ", AskKind::check, {}, {}});
       },
       "Conflict: ask.text must say what you need from the person"},
      {"ask on a status other than blocked", nullptr,
       [&](QuorinStore& s) { s.update("nobody", "T1", TodoStatus::inProgress, {}, {}, "E", {}, 0, {}, question); },
       "Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead"},
      {"ask without a status", nullptr,
       [&](QuorinStore& s) { s.update("nobody", {}, {}, {}, {}, "E", {}, {}, {}, question); },
       "Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead"},
      {"event ID of another operation, before the run lookup",
       [](StoreSnapshot& s) {
         s.events.push_back({"E-start", "run_started", "P", "R1", {}, {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) { s.update("nobody", {}, {}, {}, {}, "E-start"); },
       "Conflict: event ID reused with different or legacy payload"},
      {"unknown run", nullptr, [](QuorinStore& s) { s.update("nobody", {}, {}, {}, {}); }, "Not found: run nobody"},
      {"run not active", [](StoreSnapshot& s) { s.runs.push_back(run("R-paused", "P", "S9", RunStatus::paused)); },
       [](QuorinStore& s) { s.update("R-paused", "T1", TodoStatus::completed, {}, {}, "E", {}, 0); },
       "Conflict: run is not active; start a new run before reporting"},
      {"run of a missing plan", [](StoreSnapshot& s) { s.runs.push_back(run("R-orphan", "GONE", "S9")); },
       [](QuorinStore& s) { s.update("R-orphan", {}, {}, {}, {}); }, "Not found: plan GONE"},
      {"next todo without the plan revision", nullptr,
       [](QuorinStore& s) { s.update("R1", "T9", TodoStatus::completed, {}, {}, "E", "T2"); },
       "Conflict: expected revision required for plan; get_plan, then retry with revision 3"},
      {"next todo with a stale plan revision", nullptr,
       [](QuorinStore& s) { s.update("R1", {}, {}, {}, {}, "E", "", {}, 2); },
       "Conflict: stale plan revision 2; current revision is 3; reload before retrying"},
      {"todo ID without status, although the todo exists", nullptr,
       [](QuorinStore& s) { s.update("R1", "T1", {}, {}, {}, "E", {}, 0); }, "Not found: todo T1"},
      {"unknown todo", nullptr, [](QuorinStore& s) { s.update("R1", "T9", TodoStatus::completed, {}, {}, "E", {}, 0); },
       "Not found: todo T9"},
      {"todo revision missing", nullptr, [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}); },
       "Conflict: expected revision required for todo T1; get_plan, then retry with revision 0"},
      {"todo revision stale", [](StoreSnapshot& s) { s.plans[0].todos[0].revision = 4; },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", {}, 3); },
       "Conflict: stale todo T1 revision 3; current revision is 4; reload before retrying"},
      {"human-owned todo", [](StoreSnapshot& s) { s.plans[0].todos[0].owner = TaskOwner::human; },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", {}, 0); },
       "Conflict: human tasks require an explicit human decision"},
      {"todo held by an active run of another session",
       [](StoreSnapshot& s) {
         s.runs.push_back(run("R-other", "P", "S2"));
         s.plans[0].todos[0].assignedRunID = "R-other";
       },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", {}, 0); },
       "Conflict: task is assigned to another active run"},
      {"skip with a blank reason", nullptr,
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::skipped, " \n\u00a0", {}, "E", {}, 0); },
       "Conflict: skipping a task requires a reason"},
      {"skip without a reason", nullptr,
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::skipped, {}, {}, "E", {}, 0); },
       "Conflict: skipping a task requires a reason"},
      {"next todo not in the plan", nullptr,
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, {}, {}, "E", "T9", 0, 3); },
       "Not found: next todo T9"},
      {"next todo already completed", nullptr, [](QuorinStore& s) { s.update("R1", {}, {}, {}, {}, "E", "T4", {}, 3); },
       "Conflict: next todo must be unfinished"},
      {"next todo completed by the same call", nullptr,
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", "T1", 0, 3); },
       "Conflict: next todo must be unfinished"},
      // Appending would drop the selection event silently while reporting success.
      {"derived selection event ID already in the log",
       [](StoreSnapshot& s) {
         s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T3", {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) { s.update("R1", {}, {}, {}, {}, "E", "T2", {}, 3); },
       "Conflict: event ID reused with different or legacy payload"},
      {"completing the selected todo when its clearing event ID is taken",
       [](StoreSnapshot& s) {
         s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T1", {}, {}, kSeedTime, {}});
       },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", {}, 0); },
       "Conflict: event ID reused with different or legacy payload"},
      {"todo revision at the top of the range", [](StoreSnapshot& s) { s.plans[0].todos[0].revision = kMaxRevision; },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", {}, kMaxRevision); },
       "Conflict: todo T1 revision cannot be raised beyond 9223372036854775807"},
      {"plan revision raised twice past the top", [](StoreSnapshot& s) { s.plans[0].revision = kMaxRevision - 1; },
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::completed, {}, {}, "E", "T2", 0, kMaxRevision - 1); },
       "Conflict: plan revision cannot be raised beyond 9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.setup) seed(c.setup);
    FileState before = file();
    EXPECT_EQ(refusal([&] { c.call(*store_); }), c.expected);
    EXPECT_EQ(file(), before);
  }
}

TEST_F(TaskUpdates, RepeatWritesNothingEvenAfterTheRunEnded) {
  store_->update("R1", "T1", TodoStatus::completed, "done", {"tests pass"}, "E1", {}, 0);
  FileState afterFirst = file();
  store_->update("R1", "T1", TodoStatus::completed, "done", {"tests pass"}, "E1", {}, 0);
  EXPECT_EQ(file(), afterFirst);

  seed([](StoreSnapshot& s) { s.runs[0].status = RunStatus::finished; });
  FileState finished = file();
  EXPECT_NO_THROW(store_->update("R1", "T1", TodoStatus::completed, "done", {"tests pass"}, "E1", {}, 0));
  EXPECT_EQ(file(), finished);
  auto log = events();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const ProgressEvent& e) { return e.type == "todo_updated"; }), 1);
}

TEST_F(TaskUpdates, ReusedEventIDWithAnotherRequestIsRefused) {
  store_->update("R1", "T1", TodoStatus::inProgress, "start", {"a"}, "E1", "T1", 0, 3);
  struct Variant {
    std::string name;
    std::function<void(QuorinStore&)> call;
  };
  const std::vector<Variant> variants = {
      {"message",
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, "start!", {"a"}, "E1", "T1", 0, 3); }},
      {"evidence", [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, "start", {}, "E1", "T1", 0, 3); }},
      {"next todo",
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, "start", {"a"}, "E1", "", 0, 3); }},
      {"todo revision",
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, "start", {"a"}, "E1", "T1", 1, 3); }},
      {"the derived ID as an event ID",
       [](QuorinStore& s) { s.update("R1", "T1", TodoStatus::inProgress, "start", {"a"}, "E1:next", "T1", 0, 3); }},
  };
  FileState before = file();
  for (const Variant& v : variants) {
    EXPECT_EQ(refusal([&] { v.call(*store_); }), "Conflict: event ID reused with different or legacy payload")
        << v.name;
  }
  EXPECT_EQ(file(), before);
}

TEST_F(TaskUpdates, CallsWithoutEventIDAreNeverRepeats) {
  store_->update("R1", {}, {}, "ping", {});
  store_->update("R1", {}, {}, "ping", {});
  auto log = events();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].id, log[1].id);
  EXPECT_EQ(log[0].requestSignature, log[1].requestSignature);
}

// A taken derived ID only matters when the call would append that event.
TEST_F(TaskUpdates, TakenDerivedIDDoesNotBlockAnUpdateThatSelectsNothing) {
  seed([](StoreSnapshot& s) {
    s.events.push_back({"E:next", "next_task_selected", "P", "R1", "T3", {}, {}, kSeedTime, {}});
  });
  store_->update("R1", "T1", TodoStatus::inProgress, {}, {}, "E", {}, 0);
  EXPECT_EQ(todoNamed("T1").status, TodoStatus::inProgress);
  EXPECT_EQ(plan().nextTodoID, "T3");
}

TEST_F(TaskUpdates, CompletionClearsTheSideFieldsAndTheSelection) {
  seed([](StoreSnapshot& s) {
    Todo& t = s.plans[0].todos[0];
    t.status = TodoStatus::blocked;
    t.assignedRunID = "R1";
    t.blockerReason = "waiting";
    t.ask = Ask{"Which?", AskKind::decide, {}, {}};
    t.skipReason = "stale";
    t.revision = 2;
    s.events.push_back({"sel", "next_task_selected", "P", "R1", "T1", {}, {}, kSeedTime, {}});
    s.runs[0].currentTodoID = "T1";
  });
  Timestamp start = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  store_->update("R1", "T1", TodoStatus::completed, "all green", {"ctest", "review"}, "E1", {}, 2);

  Plan p = plan();
  const Todo& t = p.todos[0];
  EXPECT_EQ(t.status, TodoStatus::completed);
  EXPECT_EQ(t.revision, 3);
  EXPECT_EQ(p.revision, 4);
  EXPECT_FALSE(t.assignedRunID || t.skipReason || t.blockerReason || t.ask);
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
  EXPECT_EQ(log[1].requestSignature->size(), 64u);
  EXPECT_EQ(log[2].id, "E1:next");
  EXPECT_EQ(log[2].type, "next_task_selected");
  EXPECT_FALSE(log[2].todoID);
  EXPECT_FALSE(log[2].requestSignature);
}

TEST_F(TaskUpdates, BlockedTodoKeepsTheValidatedAskAndItsReason) {
  store_->update("R1", "T1", TodoStatus::blocked, {}, {}, "E1", {}, 0, {},
                 Ask{"  Which branch?  ", AskKind::decide, {" main ", "  "}, " "});
  Todo t = todoNamed("T1");
  EXPECT_EQ(t.ask, (Ask{"Which branch?", AskKind::decide, {"main"}, {}}));
  EXPECT_EQ(t.blockerReason, "Which branch?");
  EXPECT_EQ(t.assignedRunID, "R1");
  EXPECT_EQ(runNamed("R1").currentTodoID, "T1");

  store_->update("R1", "T1", TodoStatus::blocked, "", {}, "E2", {}, 1, {},
                 Ask{"Which branch?", AskKind::decide, {}, {}});
  EXPECT_EQ(todoNamed("T1").blockerReason, "") << "a message, even empty, wins over the ask";

  store_->update("R1", "T1", TodoStatus::blocked, "still stuck", {}, "E3", {}, 2);
  t = todoNamed("T1");
  EXPECT_FALSE(t.ask) << "blocking again without an ask removes it";
  EXPECT_EQ(t.blockerReason, "still stuck");
}

TEST_F(TaskUpdates, SkipReasonIsStoredUntrimmed) {
  store_->update("R1", "T2", TodoStatus::skipped, "  not needed  ", {}, "E1", {}, 0);
  Todo t = todoNamed("T2");
  EXPECT_EQ(t.skipReason, "  not needed  ");
  EXPECT_FALSE(t.assignedRunID);
  EXPECT_EQ(runNamed("R1").currentTodoID, "T2") << "finishing another todo than the current one makes it current";
}

TEST_F(TaskUpdates, EmptyNextTodoClearsTheSelectionEvenWhenNoneWasMade) {
  store_->update("R1", {}, {}, {}, {}, "E1", "", {}, 3);
  Plan p = plan();
  EXPECT_EQ(p.revision, 4);
  EXPECT_FALSE(p.nextTodoID);
  auto log = events();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, "activity");
  EXPECT_EQ(log[1].id, "E1:next");
  EXPECT_FALSE(log[1].todoID);
  EXPECT_TRUE(runNamed("R1").lastTaskUpdateAt);
}

TEST_F(TaskUpdates, NamingANextTodoRaisesThePlanTwiceAndLasts) {
  store_->update("R1", "T1", TodoStatus::inProgress, {}, {}, "E1", "T2", 0, 3);
  Plan p = plan();
  EXPECT_EQ(p.revision, 5);
  EXPECT_EQ(p.nextTodoID, "T2");
  EXPECT_EQ(events().back().todoID, "T2");
}

TEST_F(TaskUpdates, FamilyRunsTakeOverATodo) {
  seed([](StoreSnapshot& s) {
    RunRecord parent = run("R-parent", "P", "S1");
    RunRecord sibling = run("R-sibling", "P", "S1");
    sibling.parentRunID = "R-parent";
    s.runs[0].parentRunID = "R-parent";
    s.runs.push_back(parent);
    s.runs.push_back(sibling);
    s.plans[0].todos[0].assignedRunID = "R-sibling";
    s.plans[0].todos[0].status = TodoStatus::inProgress;
  });
  store_->update("R1", "T1", TodoStatus::inProgress, {}, {}, "E1", {}, 0);
  EXPECT_EQ(todoNamed("T1").assignedRunID, "R1");
}

TEST_F(TaskUpdates, ActivityReportTouchesOnlyTheRun) {
  Plan before = plan();
  std::optional<Timestamp> lastTaskUpdate = runNamed("R1").lastTaskUpdateAt;
  store_->update("R1", {}, {}, "reading code", {"src/a.cpp"}, "E1");
  EXPECT_EQ(plan(), before);
  RunRecord r = runNamed("R1");
  EXPECT_GT(r.lastActivityAt, kSeedTime);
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
  seed([](StoreSnapshot& s) { s.runs.push_back(run("RUN-1", "P", "S5")); });
  store_->update("RUN-1", {}, {}, {}, {}, "E-bare");
  EXPECT_EQ(events().back().requestSignature, kDigest);
  EXPECT_EQ(RequestSignature::text({"RUN-1"}), kText);
}

TEST_F(TaskUpdates, SignatureNestsTheAskWithItsSlashEscapedTwice) {
  // {"ask":"{\"kind\":\"decide\",\"options\":[\"main\",\"release\\\/1.0\"],\"text\":\"Which
  // branch?\"}","evidence":["see docs\/setup.md"],"message":"Need a
  // call","next":null,"planRevision":null,"run":"R1","status":"blocked","todo":"T1","todoRevision":2}
  constexpr const char* kText =
      R"({"ask":"{\"kind\":\"decide\",\"options\":[\"main\",\"release\\\/1.0\"],\"text\":\"Which branch?\"}",)"
      R"("evidence":["see docs\/setup.md"],"message":"Need a call","next":null,"planRevision":null,"run":"R1",)"
      R"("status":"blocked","todo":"T1","todoRevision":2})";
  constexpr const char* kDigest = "0848d9ff381db44b707629921b3d8a6aa8f00d84640bc8121dbb8f4b73eb5227";
  seed([](StoreSnapshot& s) { s.plans[0].todos[0].revision = 2; });
  // The signature covers the ask as validated: trimmed, blank options and location dropped.
  Ask asked{" Which branch? ", AskKind::decide, {"main", " release/1.0 ", ""}, "  "};
  store_->update("R1", "T1", TodoStatus::blocked, "Need a call", {"see docs/setup.md"}, "E-ask", {}, 2, {}, asked);
  EXPECT_EQ(events().back().requestSignature, kDigest);
  EXPECT_EQ(RequestSignature::text(
                {"R1", "T1", TodoStatus::blocked, "Need a call", {"see docs/setup.md"}, {}, 2, {}, asked.validated()}),
            kText);
}

}  // namespace
}  // namespace marlowick
