/*
 * Tests reporting verification. A client begins a short-lived test, an agent works through a local
 * checklist plan tied to that test, and verifyReporting checks that work before recording the test
 * as verified. passingScenario seeds a state that passes. The refusal cases each change one piece
 * of it, showing which condition fails and which message wins when several fail. The other tests
 * cover cancelling, how a new test cancels pending ones of the same client, the cap on the stored
 * list, and that a verified test answers again only for its own session and run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/model/GitHubSync.h"
#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using std::chrono::microseconds;
using std::chrono::seconds;

// Fixed base time; every verification time in these tests is an offset from it.
const Timestamp t0 = timestamp::fromUnixSeconds(std::int64_t{1767225600});

class StoreVerification : public StoreFixture {
 protected:
  // Reads the stored verification list, treating an absent list as empty.
  std::vector<ReportingVerification> tests() {
    return store().read().reportingVerifications.value_or(std::vector<ReportingVerification>{});
  }

  // A test whose local plan "V" was worked through by run "R" of session "S".
  ReportingVerification passingScenario() {
    // The test is begun first because the plan's creation key must carry the test's ID.
    ReportingVerification test = store().beginVerification("claude", t0);
    StoreTestAccess::change(store(), [&](StoreSnapshot& s) {
      Plan plan;
      plan.id = "V";
      plan.title = "Reporting test";
      plan.todos = {Todo("T1", "Start"), Todo("T2", "Finish")};
      plan.todos[0].status = TodoStatus::completed;
      plan.todos[1].status = TodoStatus::completed;
      // The verification: prefix followed by the test ID ties the plan to this test; a key naming
      // another test fails the checklist condition.
      plan.creationRequestKey = "verification:" + test.id;
      s.plans.push_back(plan);
      // A finished run of plan V in session S, ended one minute in, whose agent name contains the
      // client name in another letter case.
      marlowick::Run run("R", "V", "Claude Code", "S", "/repo", RunStatus::finished, t0, t0 + seconds(60),
                         t0 + seconds(60));
      run.handoff = Handoff{};  // reason: completed
      s.runs.push_back(run);
    });
    return test;
  }
};

// The client must match one of two lower-case names exactly. Refusals create no store file, and an
// accepted test expires 600 seconds after its creation time.
TEST_F(StoreVerification, BeginAcceptsOnlyTheTwoClientsExactly) {
  for (const char* client : {"Codex", "CLAUDE", "gemini", "", "codex "}) {
    EXPECT_EQ(failure([&] { store().beginVerification(client, t0); }), "Conflict: choose codex or claude") << client;
  }
  EXPECT_FALSE(fs::exists(storePath()));
  for (const char* client : {"codex", "claude"}) {
    ReportingVerification test = store().beginVerification(client, t0);
    EXPECT_EQ(test.client, client);
    EXPECT_EQ(test.createdAt, t0);
    EXPECT_EQ(test.expiresAt, t0 + seconds(600));
  }
}

// Beginning a test cancels, at the new test's time, every earlier unverified test of the same
// client, overwriting any earlier cancellation time. A verified test and another client's test are
// left as they were.
TEST_F(StoreVerification, BeginCancelsOnlyUnverifiedTestsOfTheSameClient) {
  ReportingVerification verified = passingScenario();
  store().verifyReporting({.challengeID = verified.id, .client = "claude", .sessionID = "S", .runID = "R"},
                          t0 + seconds(1));
  ReportingVerification pending = store().beginVerification("claude", t0 + seconds(2));
  ReportingVerification cancelled = store().beginVerification("claude", t0 + seconds(3));
  store().cancelVerification(cancelled.id, t0 + seconds(4));
  ReportingVerification otherClient = store().beginVerification("codex", t0 + seconds(5));

  store().beginVerification("claude", t0 + seconds(6));
  std::vector<ReportingVerification> list = tests();
  // Five tests in creation order: verified, pending, cancelled, the other client's, and the new
  // one.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_FALSE(list[0].canceledAt) << "a verified test keeps its state";
  EXPECT_TRUE(list[0].verifiedAt);
  EXPECT_EQ(list[1].canceledAt, t0 + seconds(6));
  EXPECT_EQ(list[2].canceledAt, t0 + seconds(6)) << "an earlier cancellation time is overwritten";
  EXPECT_EQ(list[3], otherClient);
}

// After 21 begins, only the 20 newest remain in creation order, so the first one is dropped. The
// alternating clients also cancel earlier tests, which does not change which tests are kept.
TEST_F(StoreVerification, TheListKeepsTheNewestTwenty) {
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    ids.push_back(store().beginVerification(i % 2 ? "codex" : "claude", t0 + seconds(i)).id);
  }
  std::vector<std::string> kept;
  for (const ReportingVerification& test : tests()) kept.push_back(test.id);
  EXPECT_EQ(kept, std::vector<std::string>(ids.begin() + 1, ids.end()));
}

// Cancelling an unknown ID fails. Any existing test, even a verified one, can be cancelled again
// and takes the latest time, and after that verification is refused.
TEST_F(StoreVerification, CancelMarksAnyTestAgain) {
  EXPECT_EQ(failure([&] { store().cancelVerification("missing"); }), "Not found: verification");
  ReportingVerification test = passingScenario();
  store().verifyReporting({.challengeID = test.id, .client = "claude", .sessionID = "S", .runID = "R"},
                          t0 + seconds(1));
  store().cancelVerification(test.id, t0 + seconds(2));
  store().cancelVerification(test.id, t0 + seconds(3));
  EXPECT_EQ(tests().front().canceledAt, t0 + seconds(3));
  EXPECT_EQ(failure([&] {
              store().verifyReporting({.challengeID = test.id, .client = "claude", .sessionID = "S", .runID = "R"},
                                      t0 + seconds(4));
            }),
            "Conflict: verification client mismatch or canceled test");
}

// Each case starts from a fresh passing scenario, applies one change, and expects either success
// or exactly one message. The checks run in this order: unknown ID; then client, empty session and
// cancellation; then expiry, which is inclusive at the end; then the run and checklist conditions.
// Cases that break two conditions pin this order, such as the other client with an expired test.
TEST_F(StoreVerification, VerifyRefusesInOrder) {
  const std::string mismatch = "Conflict: verification client mismatch or canceled test";
  const std::string expired = "Conflict: verification expired; start a new test";
  const std::string unfinished =
      "Conflict: finish this test's local checklist from the selected agent session before verifying";
  // Both helpers pick the scenario's only run and only plan.
  auto runOf = [](StoreSnapshot& s) -> marlowick::Run& { return s.runs.front(); };
  auto planOf = [](StoreSnapshot& s) -> Plan& { return s.plans.front(); };
  struct Case {
    const char* name;
    std::function<void(StoreSnapshot&)> change;
    std::string id;  // empty: the test's own
    std::string client;
    std::string sessionID;
    Timestamp now;
    std::string error;  // empty: verified
  };
  const Timestamp early = t0 + seconds(10);
  const Timestamp expiry = t0 + seconds(600);
  for (const Case& c : std::initializer_list<Case>{
           {"unknown test",
            {},
            "missing",
            "codex",
            "",
            expiry,
            "Not found: verification; check the MCP store matches the app"},
           {"other client, also expired", {}, "", "codex", "S", expiry, mismatch},
           {"empty session", {}, "", "claude", "", early, mismatch},
           {"cancelled", [](StoreSnapshot& s) { s.reportingVerifications->front().canceledAt = t0; }, "", "claude", "S",
            early, mismatch},
           {"expired at the exact end, checklist unfinished too",
            [&](StoreSnapshot& s) { planOf(s).todos[1].status = TodoStatus::pending; }, "", "claude", "S", expiry,
            expired},
           {"one moment before the end", {}, "", "claude", "S", expiry - microseconds(1), ""},
           {"agent of another client", [&](StoreSnapshot& s) { runOf(s).agent = "Codex"; }, "", "claude", "S", early,
            unfinished},
           {"agent name in any case with words around it",
            [&](StoreSnapshot& s) { runOf(s).agent = "my CLAUDE-code cli"; }, "", "claude", "S", early, ""},
           {"run of another session", {}, "", "claude", "S2", early, unfinished},
           {"run still active", [&](StoreSnapshot& s) { runOf(s).status = RunStatus::active; }, "", "claude", "S",
            early, unfinished},
           {"run ended for review", [&](StoreSnapshot& s) { runOf(s).handoff->reason = EndingReason::review; }, "",
            "claude", "S", early, unfinished},
           {"run without hand-off", [&](StoreSnapshot& s) { runOf(s).handoff.reset(); }, "", "claude", "S", early,
            unfinished},
           {"a todo left", [&](StoreSnapshot& s) { planOf(s).todos[1].status = TodoStatus::blocked; }, "", "claude",
            "S", early, unfinished},
           {"one completed, one skipped", [&](StoreSnapshot& s) { planOf(s).todos[1].status = TodoStatus::skipped; },
            "", "claude", "S", early, ""},
           {"all skipped",
            [&](StoreSnapshot& s) {
              for (Todo& t : planOf(s).todos) t.status = TodoStatus::skipped;
            },
            "", "claude", "S", early, unfinished},
           {"no todos", [&](StoreSnapshot& s) { planOf(s).todos.clear(); }, "", "claude", "S", early, unfinished},
           {"plan connected to GitHub",
            [&](StoreSnapshot& s) { planOf(s).github = GitHubSync::connection("https://github.com/a/b/issues/1"); }, "",
            "claude", "S", early, unfinished},
           {"plan of another test",
            [&](StoreSnapshot& s) { planOf(s).creationRequestKey = "verification:someone-else"; }, "", "claude", "S",
            early, unfinished},
       }) {
    // Removes everything under root_ so that passingScenario starts from an empty store.
    fs::remove_all(root_);
    ReportingVerification test = passingScenario();
    if (c.change) StoreTestAccess::change(store(), c.change);
    Fingerprint before = fingerprint();
    // An empty ID in a case means the scenario's own test.
    std::string id = c.id.empty() ? test.id : c.id;
    if (c.error.empty()) {
      ReportingVerification verified = store().verifyReporting(
          {.challengeID = id, .client = c.client, .sessionID = c.sessionID, .runID = "R"}, c.now);
      EXPECT_EQ(verified.verifiedAt, c.now) << c.name;
      EXPECT_EQ(verified.sessionID, "S") << c.name;
      EXPECT_EQ(verified.planID, "V") << c.name;
      EXPECT_EQ(verified.runID, "R") << c.name;
      // The file keeps whole seconds.
      ReportingVerification stored = tests().front();
      EXPECT_EQ(stored.verifiedAt, std::chrono::floor<seconds>(c.now)) << c.name;
      // Copies the precise time over so the rest of the stored record can be compared whole.
      stored.verifiedAt = verified.verifiedAt;
      EXPECT_EQ(stored, verified) << c.name;
    } else {
      EXPECT_EQ(failure([&] {
                  store().verifyReporting(
                      {.challengeID = id, .client = c.client, .sessionID = c.sessionID, .runID = "R"}, c.now);
                }),
                c.error)
          << c.name;
      EXPECT_EQ(fingerprint(), before) << c.name;
    }
  }
}

// Once a test is verified, repeating the call with the same session and run returns the stored
// record unchanged, even past expiry, and writes nothing. Any other pairing of session and run is
// refused.
TEST_F(StoreVerification, AVerifiedTestRepeatsForItsOwnRunOnly) {
  ReportingVerification test = passingScenario();
  ReportingVerification verified = store().verifyReporting(
      {.challengeID = test.id, .client = "claude", .sessionID = "S", .runID = "R"}, t0 + seconds(1));
  // A copy of the passing run that differs only in ID and session, so it would otherwise meet
  // every run and checklist condition.
  StoreTestAccess::change(store(), [](StoreSnapshot& s) {
    marlowick::Run second = s.runs.front();
    second.id = "R2";
    second.sessionID = "S2";
    s.runs.push_back(second);
  });
  Fingerprint before = fingerprint();

  // Expiry no longer matters once verified.
  EXPECT_EQ(store().verifyReporting({.challengeID = test.id, .client = "claude", .sessionID = "S", .runID = "R"},
                                    t0 + seconds(3600)),
            verified);
  EXPECT_EQ(fingerprint(), before);
  // Each pair swaps in the other session, the other run, or both.
  for (auto [sessionID, runID] : {std::pair{"S2", "R2"}, std::pair{"S", "R2"}, std::pair{"S2", "R"}}) {
    EXPECT_EQ(failure([&, sessionID = sessionID, runID = runID] {
                store().verifyReporting(
                    {.challengeID = test.id, .client = "claude", .sessionID = sessionID, .runID = runID},
                    t0 + seconds(2));
              }),
              "Conflict: verification already used by another session")
        << sessionID << " " << runID;
  }
  EXPECT_EQ(fingerprint(), before);
}

}  // namespace
}  // namespace marlowick
