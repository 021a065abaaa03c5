/*
 * Runs a reporting check for one agent client. A test is begun for that client, an agent session
 * then finishes a local plan created for the test, and verifyReporting binds the test to that
 * session, run and plan. beginVerification cancels the client's unverified tests and keeps only
 * the newest entries. verifyReporting repeats without change for the same run and session;
 * otherwise it requires a test that is neither expired nor canceled and whose plan was completed
 * by a finished run.
 */
#include <algorithm>

#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"
#include "core/views/PlanProgress.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// beginVerification keeps at most this many tests and drops the oldest beyond that.
constexpr std::size_t kKeptVerifications = 20;

// The run must be the given session's, by an agent of the tested client, and
// must have finished its work; the test plan must be this test's local plan
// with at least one todo done and none left. Gives that plan's ID.
std::optional<std::string> testPlanReported(const StoreSnapshot& snapshot, const ReportingVerification& test,
                                            const std::string& client, const std::string& sessionID,
                                            const std::string& runID) {
  auto run = std::find_if(snapshot.runs.begin(), snapshot.runs.end(), [&](const Run& r) {
    // client is matched as given against the lowercased agent, so only a lowercase client name can
    // match.
    return r.id == runID && r.sessionID == sessionID && unicode::toLower(r.agent).find(client) != std::string::npos;
  });
  if (run == snapshot.runs.end()) return std::nullopt;
  if (run->status != RunStatus::finished || !run->handoff || run->handoff->reason != EndingReason::completed) {
    return std::nullopt;
  }
  std::string key = "verification:" + test.id;
  auto plan = std::find_if(snapshot.plans.begin(), snapshot.plans.end(), [&](const Plan& p) {
    // The plan is found by a creation key derived from the test ID and must have no github value.
    return p.id == run->planID && !p.github && p.creationRequestKey == key;
  });
  if (plan == snapshot.plans.end() || !PlanProgress(plan->todos).successfullyComplete()) return std::nullopt;
  return plan->id;
}

}  // namespace

ReportingVerification QuorinStore::beginVerification(const std::string& client, Timestamp now) {
  return transaction([&] {
    // Only two client names are accepted.
    if (client != "codex" && client != "claude") throw StoreError::conflict("choose codex or claude");
    ReportingVerification test = ReportingVerification::make(client, now);
    // Works on a copy that is written back, so a missing list starts empty.
    std::vector<ReportingVerification> tests =
        snapshot_.reportingVerifications.value_or(std::vector<ReportingVerification>{});
    for (ReportingVerification& earlier : tests) {
      // Every unverified test of this client is canceled at now; one already canceled gets the new
      // time.
      if (earlier.client == client && !earlier.verifiedAt) earlier.canceledAt = now;
    }
    tests.push_back(test);
    // e.g. with 21 entries the oldest is erased, and the newest 20, the new test among them,
    // remain.
    if (tests.size() > kKeptVerifications) tests.erase(tests.begin(), tests.end() - kKeptVerifications);
    snapshot_.reportingVerifications = std::move(tests);
    persist();
    return test;
  });
}

void QuorinStore::cancelVerification(const std::string& id, Timestamp now) {
  transaction([&] {
    ReportingVerification* test = firstWithID(snapshot_.reportingVerifications, id);
    if (!test) throw StoreError::notFound("verification");
    // A verified test can be canceled as well; verifyReporting then refuses it even for the same
    // session, because its canceled check comes first.
    test->canceledAt = now;
    persist();
  });
}

ReportingVerification QuorinStore::verifyReporting(const VerifyReportingRequest& request, Timestamp now) {
  const auto& id = request.challengeID;
  const auto& client = request.client;
  const auto& sessionID = request.sessionID;
  const auto& runID = request.runID;
  return transaction([&]() -> ReportingVerification {
    ReportingVerification* test = firstWithID(snapshot_.reportingVerifications, id);
    if (!test) throw StoreError::notFound("verification; check the MCP store matches the app");
    if (test->client != client || sessionID.empty() || test->canceledAt) {
      throw StoreError::conflict("verification client mismatch or canceled test");
    }
    if (test->verifiedAt) {
      // A repeat for the same run and session returns the stored result.
      if (test->runID == runID && test->sessionID == sessionID) return *test;
      throw StoreError::conflict("verification already used by another session");
    }
    // Written as not-less-than, so the test has expired at exactly expiresAt.
    if (!(now < test->expiresAt)) throw StoreError::conflict("verification expired; start a new test");
    auto planID = testPlanReported(snapshot_, *test, client, sessionID, runID);
    if (!planID) {
      throw StoreError::conflict("finish this test's local checklist from the selected agent session before verifying");
    }
    test->verifiedAt = now;
    test->sessionID = sessionID;
    test->planID = std::move(planID);
    test->runID = runID;
    persist();
    return *test;
  });
}

}  // namespace marlowick
