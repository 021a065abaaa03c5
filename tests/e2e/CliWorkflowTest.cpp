// Whole roads through marlowick: tracking, runs and tasks, upkeep, reporting tests.
#include <fstream>
#include <sstream>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;

constexpr const char* kSessionPlan =
    R"({"title":"Tracked","creationRequestKey":"session-key","client":"codex","sessionID":"s1","agent":"Codex CLI",
        "todos":[{"id":"A","description":"First"},{"id":"B","description":"Second"},
                 {"id":"H","description":"Review","owner":"human"}]})";

// Linear search by id that returns null when absent; the helpers below dereference the result, so
// callers must pass an ID that exists.
const value* findByID(const value& list, const std::string& id) {
  for (const auto& element : list.as_array()) {
    if (text(element.at("id")) == id) return &element;
  }
  return nullptr;
}

// Reads the raw bytes, so a before/after comparison catches any rewrite of the store, even one
// that leaves the JSON equal.
std::string readFile(const fs::path& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

class CliWorkflowTest : public CliTest {
 protected:
  // Each call runs the CLI again, so the result always shows the store as it is now.
  value plan(const std::string& id) { return okJSON({"get-plan", "--plan-id", id}); }
  value todo(const std::string& planID, const std::string& todoID) {
    return *findByID(plan(planID).at("todos"), todoID);
  }
  // Finds the run in the full snapshot's runs list by its ID.
  value run(const std::string& runID) { return *findByID(okJSON({"snapshot"}).at("runs"), runID); }
};

TEST_F(CliWorkflowTest, QuorinStartThenTasksThenQuorinOff) {
  // quorin start reads the plan from stdin and creates the plan and an active run together.
  value started = okJSON({"quorin", "start"}, kSessionPlan);
  std::string planID = text(started.at("plan").at("id"));
  std::string runID = text(started.at("run").at("id"));
  // The plan records no workspacePath, while the run's repositoryPath is the test process's
  // working folder.
  EXPECT_FALSE(started.at("plan").as_object().contains("workspacePath"));
  EXPECT_EQ(text(started.at("run").at("repositoryPath")), fs::current_path().string());
  // session-tracking reports, for a client and session, whether tracking is on and which run it is
  // bound to.
  value tracking = okJSON({"session-tracking", "--client", "codex", "--session-id", "s1"});
  EXPECT_EQ(text(tracking.at("decision")), "accepted");
  EXPECT_EQ(text(tracking.at("runID")), runID);
  // Again with the same input: the same plan and the same active run.
  value repeated = okJSON({"quorin", "on"}, kSessionPlan);
  EXPECT_EQ(text(repeated.at("run").at("id")), runID);

  // start-task ignores --status; a non-integer revision counts as absent.
  EXPECT_EQ(fails({"start-task", "--run-id", runID, "--todo-id", "A", "--expected-todo-revision", "abc"}),
            "marlowick: Conflict: expected revision required for todo A; get_plan, then retry with revision 0\n");
  EXPECT_EQ(
      ok({"start-task", "--run-id", runID, "--todo-id", "A", "--status", "blocked", "--expected-todo-revision", "+0"}),
      "updated\n");
  EXPECT_EQ(text(todo(planID, "A").at("status")), "in_progress");

  // Kept as a vector so single values can be swapped: index 8 is the second --evidence value.
  std::vector<std::string> complete = {"complete-task",
                                       "--run-id",
                                       runID,
                                       "--todo-id",
                                       "A",
                                       "--evidence",
                                       "a",
                                       "--evidence",
                                       "b",
                                       "--event-id",
                                       "done-A",
                                       "--expected-todo-revision",
                                       "1"};
  EXPECT_EQ(ok(complete), "updated\n");
  EXPECT_EQ(ok(complete), "updated\n");  // the same event ID and request: no second change
  value a = todo(planID, "A");
  EXPECT_EQ(text(a.at("status")), "completed");
  EXPECT_EQ(a.at("evidence"), boost::json::parse(R"(["a","b"])"));
  // Revision 2: one step for start-task and one for complete-task; the repeated call added none.
  EXPECT_EQ(a.at("revision"), 2);
  complete[8] = "c";  // same event ID, other evidence
  EXPECT_EQ(fails(complete), "marlowick: Conflict: event ID reused with different or legacy payload\n");

  std::int64_t revision = plan(planID).at("revision").as_int64();
  EXPECT_EQ(ok({"set-next-task", "--run-id", runID, "--next-todo-id", "B", "--expected-plan-revision",
                std::to_string(revision)}),
            "updated\n");
  EXPECT_EQ(text(plan(planID).at("nextTodoID")), "B");
  EXPECT_EQ(ok({"set-next-task", "--run-id", runID, "--next-todo-id", "", "--expected-plan-revision",
                std::to_string(revision + 1)}),
            "updated\n");
  EXPECT_FALSE(plan(planID).as_object().contains("nextTodoID"));
  EXPECT_EQ(ok({"activity", "--run-id", runID, "--message", "working"}), "recorded\n");

  // quorin off pauses the active run and records the refusal.
  value off = okJSON({"quorin", "off", "--client", "codex", "--session-id", "s1"});
  // quorin off answers "declined" and names the run it paused.
  EXPECT_EQ(text(off.at("decision")), "declined");
  EXPECT_EQ(text(off.at("runID")), runID);
  value paused = run(runID);
  EXPECT_EQ(text(paused.at("status")), "paused");
  EXPECT_EQ(text(paused.at("handoff").at("summary")), "Tracking turned off for this session");
  // Again: the run has ended already and is left alone.
  EXPECT_EQ(text(okJSON({"quorin", "off", "--client", "codex", "--session-id", "s1"}).at("decision")), "declined");
}

TEST_F(CliWorkflowTest, QuorinEdgeRoads) {
  // quorin off for a session that has no run still records the refusal, with no runID in the
  // answer.
  value fresh = okJSON({"quorin", "off", "--client", "claude", "--session-id", "new"});
  EXPECT_EQ(text(fresh.at("decision")), "declined");
  EXPECT_FALSE(fresh.as_object().contains("runID"));

  // Input without agent is refused before anything is stored, which the empty plans list confirms.
  EXPECT_EQ(fails({"quorin", "start"}, R"({"title":"T","creationRequestKey":"k2","client":"codex","sessionID":"s",
                                           "todos":[{"id":"A","description":"d"}]})"),
            "marlowick: quorin start input requires client, sessionID and agent\n");
  EXPECT_EQ(okJSON({"snapshot"}).at("plans").as_array().size(), 0u);

  // The binding needs the client in the agent's name; plan and run stay.
  EXPECT_EQ(fails({"quorin", "start"}, R"({"title":"T","creationRequestKey":"k3","client":"claude","sessionID":"s",
                                           "agent":"codex","todos":[{"id":"A","description":"d"}]})"),
            "marlowick: Conflict: session binding does not match this run's plan, client and session\n");
  // This refusal comes after the plan and run were created, so one of each remains.
  value snapshot = okJSON({"snapshot"});
  EXPECT_EQ(snapshot.at("plans").as_array().size(), 1u);
  EXPECT_EQ(snapshot.at("runs").as_array().size(), 1u);
}

TEST_F(CliWorkflowTest, FinishRunAndHumanDecisions) {
  value started = okJSON({"quorin", "start"}, kSessionPlan);
  std::string planID = text(started.at("plan").at("id"));
  std::string runID = text(started.at("run").at("id"));

  // start-task with an ask is refused; an ask has to come with a blocked status.
  EXPECT_EQ(fails({"start-task", "--run-id", runID, "--todo-id", "A", "--expected-todo-revision", "0", "--ask",
                   "Which?", "--ask-kind", "decide"}),
            "marlowick: Conflict: an ask belongs on a blocked task; report a waiting run with finish_run instead\n");
  // update-task to blocked carries a decide ask whose options keep the order in which they were
  // given.
  EXPECT_EQ(
      ok({"update-task", "--run-id", runID, "--todo-id", "A", "--status", "blocked", "--expected-todo-revision", "0",
          "--ask", "Which database?", "--ask-kind", "decide", "--ask-option", "sqlite", "--ask-option", "postgres"}),
      "updated\n");
  value ask = todo(planID, "A").at("ask");
  EXPECT_EQ(ask.at("options"), boost::json::parse(R"(["sqlite","postgres"])"));
  EXPECT_EQ(ok({"resolve-ask", "--plan-id", planID, "--todo-id", "A"}), "resolved\n");
  EXPECT_FALSE(todo(planID, "A").as_object().contains("ask"));

  // Revision 0 because B has not been touched yet.
  EXPECT_EQ(ok({"set-task-owner", "--plan-id", planID, "--todo-id", "B", "--owner", "human", "--expected-todo-revision",
                "0"}),
            "updated\n");
  // A human's accept decision on H completes it.
  EXPECT_EQ(ok({"human-decision", "--plan-id", planID, "--todo-id", "H", "--decision", "accept", "--statement",
                "Looks right", "--expected-todo-revision", "0"}),
            "updated\n");
  EXPECT_EQ(text(todo(planID, "H").at("status")), "completed");

  // A --reason in last position is absent, so the store picks one.
  EXPECT_EQ(ok({"finish-run", "--run-id", runID, "--status", "waiting_for_user", "--ask", "Pick one", "--ask-kind",
                "decide", "--reason"}),
            "finished\n");
  // With no --reason given, the handoff's reason for a decide ask reads "decision".
  value ended = run(runID);
  EXPECT_EQ(text(ended.at("status")), "waiting_for_user");
  EXPECT_EQ(text(ended.at("handoff").at("reason")), "decision");
  // resolve-ask with a run ID resolves the ask the run's handoff carries.
  EXPECT_EQ(ok({"resolve-ask", "--plan-id", planID, "--run-id", runID}), "resolved\n");
}

TEST_F(CliWorkflowTest, UpkeepArchiveDeleteAndPrune) {
  value started = okJSON({"quorin", "start"}, kSessionPlan);
  std::string planID = text(started.at("plan").at("id"));
  std::string runID = text(started.at("run").at("id"));
  // Three pings become three events, which the prune cases below count.
  for (int i = 0; i < 3; ++i) ok({"activity", "--run-id", runID, "--message", "ping"});

  // Archiving and plain deletion are both refused while the plan's run is active.
  EXPECT_EQ(fails({"archive-plan", "--plan-id", planID}),
            "marlowick: Conflict: plan has an active run; finish it before archiving\n");
  EXPECT_EQ(fails({"delete-plan", "--plan-id", planID}),
            "marlowick: Conflict: plan has an active run; finish it or delete with force\n");
  // Pings of an active run are never pruned.
  EXPECT_EQ(okJSON({"prune", "--older-than-hours", "-inf"}).at("events"), 0);
  // Once the run is interrupted its pings can be pruned.
  ok({"finish-run", "--run-id", runID, "--status", "interrupted"});

  // Whatever the age limit reads as, the call succeeds and the cut-off is sane.
  struct Case {
    const char* hours;
    std::int64_t expected;
  } cases[] = {{"inf", 0}, {"1e306", 0}, {"nan", 0}, {"24", 0}, {"1e400", 0}, {"-1", 3}, {"-inf", 3}};
  std::string before = readFile(store());
  for (const auto& c : cases) {
    // --dry-run reports what would be pruned; the byte comparison afterwards proves it wrote
    // nothing.
    value summary = okJSON({"prune", "--dry-run", "--older-than-hours", c.hours});
    EXPECT_EQ(summary.at("events"), c.expected) << c.hours;
    EXPECT_EQ(summary.at("dryRun"), true);
  }
  EXPECT_EQ(readFile(store()), before) << "a dry run writes nothing";
  // "-0x1p0" is a hexadecimal float equal to -1.0, so the real prune removes the same three
  // events.
  value pruned = okJSON({"prune", "--older-than-hours", "-0x1p0"});
  EXPECT_EQ(pruned.at("events"), 3);
  EXPECT_EQ(pruned.at("dryRun"), false);

  // Archiving sets archivedAt; archiving again returns the same JSON and leaves the store's bytes
  // untouched.
  value archived = okJSON({"archive-plan", "--plan-id", planID});
  EXPECT_TRUE(archived.as_object().contains("archivedAt"));
  before = readFile(store());
  EXPECT_EQ(okJSON({"archive-plan", "--plan-id", planID}), archived);
  EXPECT_EQ(readFile(store()), before);
  // Unarchiving removes archivedAt.
  EXPECT_FALSE(okJSON({"unarchive-plan", "--plan-id", planID}).as_object().contains("archivedAt"));

  // delete-plan returns a summary of the plan, its runs and where the plan's copy was archived.
  std::string deleted = ok({"delete-plan", "--plan-id", planID});
  value summary = boost::json::parse(deleted);
  EXPECT_EQ(text(summary.at("planID")), planID);
  EXPECT_EQ(summary.at("runIDs"), boost::json::array{runID});
  std::string archivePath = text(summary.at("archivePath"));
  EXPECT_TRUE(fs::exists(archivePath)) << archivePath;
  // The copy lands in a deleted-plans folder beside the store file.
  EXPECT_EQ(fs::path(archivePath).parent_path(), store().parent_path() / "deleted-plans");
  // The raw output escapes each slash as \/.
  EXPECT_NE(deleted.find("\\/deleted-plans\\/"), std::string::npos);
  EXPECT_EQ(fails({"get-plan", "--plan-id", planID}), "marlowick: Not found: plan " + planID + "\n");
}

TEST_F(CliWorkflowTest, ForcedDeleteOfAPlanWithAnActiveRun) {
  value started = okJSON({"quorin", "start"}, kSessionPlan);
  std::string planID = text(started.at("plan").at("id"));
  // --force deletes a plan with an active run and removes the run as well.
  EXPECT_EQ(text(okJSON({"delete-plan", "--plan-id", planID, "--force"}).at("planID")), planID);
  EXPECT_EQ(okJSON({"snapshot"}).at("runs").as_array().size(), 0u);
}

TEST_F(CliWorkflowTest, ReportingTestRoundTrip) {
  // begin-verification returns a challenge; the plan's creationRequestKey embeds its ID after
  // "verification:".
  value test = okJSON({"begin-verification", "--client", "codex"});
  std::string challenge = text(test.at("id"));
  std::string local = R"({"title":"Reporting test","creationRequestKey":"verification:)" + challenge +
                      R"(","todos":[{"id":"V1","description":"Report this todo"}]})";
  std::string planID = text(okJSON({"register-local-plan"}, local).at("id"));
  std::string runID =
      text(okJSON({"start-run", "--plan-id", planID, "--agent", "codex", "--session-id", "sv"}).at("id"));
  // Revision 0 because V1 has not been touched.
  ok({"complete-task", "--run-id", runID, "--todo-id", "V1", "--expected-todo-revision", "0"});
  ok({"finish-run", "--run-id", runID, "--status", "finished"});

  std::vector<std::string> verify = {
      "verify-reporting", "--challenge-id", challenge, "--client", "codex", "--session-id", "sv", "--run-id", runID};
  // verify-reporting checks the challenge against the client, the session and the finished run.
  value verified = okJSON(verify);
  EXPECT_TRUE(verified.as_object().contains("verifiedAt"));
  EXPECT_EQ(text(verified.at("planID")), planID);
  // Verifying again returns the same JSON, verifiedAt included.
  EXPECT_EQ(okJSON(verify), verified);
  // Index 4 is the --client value; a different client is refused.
  verify[4] = "claude";
  EXPECT_EQ(fails(verify), "marlowick: Conflict: verification client mismatch or canceled test\n");
}

}  // namespace
}  // namespace marlowick::clitest
