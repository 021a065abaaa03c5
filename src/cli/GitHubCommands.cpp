/*
 * Commands that link a plan to a GitHub issue, unlink it, preview or publish its sync body, create
 * a connected issue and record a sync hash. Each reads its options with value, flag and
 * readInteger, and throws CLIError::usage when a required one is missing or unreadable. It then
 * makes its store or GitHubSync call and prints a short result. The commands that guard on a plan
 * revision share planRevision, so the revision always reaches the store as a whole number.
 */
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/github/IssueCreationFlow.h"
#include "core/github/ProgressPublication.h"
#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI::Commands {

namespace {

// The plan a guarded command targets and the revision the caller read, passed on to the store as
// they are.
struct PlanRevision {
  std::string planID;
  std::int64_t expectedPlanRevision = 0;
};

// --plan-id and a whole-number --expected-plan-revision, or the usage message.
PlanRevision planRevision(const Arguments& arguments, const std::string& usage) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  std::optional<std::int64_t> revision = readInteger(value("--expected-plan-revision", arguments));
  // Both options are read before either is checked, so a missing plan id and a non-numeric
  // revision get the same caller-supplied message.
  if (!planID || !revision) throw CLIError::usage(usage);
  return {*planID, *revision};
}

}  // namespace

void connectGitHub(const Arguments& arguments, QuorinStore& store) {
  const std::string usage = "connect-github requires --plan-id, --issue-url and --expected-plan-revision";
  std::optional<std::string> issueURL = value("--issue-url", arguments);
  PlanRevision target = planRevision(arguments, usage);
  // planRevision has already thrown for a missing plan id or revision; the issue URL is checked
  // after it with the same text, so the message does not depend on which option is absent.
  if (!issueURL) throw CLIError::usage(usage);
  store.attachGitHub(
      {.planID = target.planID, .issueURL = *issueURL, .expectedPlanRevision = target.expectedPlanRevision});
  printLine("connected");
}

void disconnectGitHub(const Arguments& arguments, QuorinStore& store) {
  PlanRevision target = planRevision(arguments, "disconnect-github requires --plan-id and --expected-plan-revision");
  store.disconnectGitHub(target.planID, target.expectedPlanRevision);
  printLine("disconnected");
}

void syncPlan(const Arguments& arguments, QuorinStore& store) {
  const std::string usage = "sync-plan requires --plan-id";
  std::optional<std::string> planID = value("--plan-id", arguments);
  if (!planID) throw CLIError::usage(usage);
  StoreSnapshot snapshot = store.read();
  const Plan* plan = firstWithID(snapshot.plans, *planID);
  // An unknown plan id gets the same usage message as a missing one.
  if (!plan) throw CLIError::usage(usage);
  // Without --publish nothing is sent: the body SyncBatch::make builds from the plan is only
  // printed for review.
  if (!flag("--publish", arguments)) {
    printForReview(SyncBatch::make(*plan, {}).body);
    return;
  }
  std::optional<std::int64_t> revision = readInteger(value("--expected-plan-revision", arguments));
  // The revision is demanded only on the publish path; the preview above needs none.
  if (!revision) throw CLIError::usage("--publish requires --expected-plan-revision from the reviewed snapshot");
  printQuotingLine(GitHubSync::publishReviewed(*planID, *revision, store));
}

void createConnectedIssue(const Arguments& arguments, QuorinStore& store) {
  const std::string usage =
      "preview sync-plan first; create-connected-issue requires --plan-id, --repo, --expected-plan-revision and "
      "--publish";
  std::optional<std::string> repository = value("--repo", arguments);
  PlanRevision target = planRevision(arguments, usage);
  // The command refuses without --publish, and its message points first to a sync-plan preview;
  // the store prepares the creation intent before GitHubSync::createIssue runs.
  if (!repository || !flag("--publish", arguments)) throw CLIError::usage(usage);
  IssueCreation intent = store.prepareIssueCreation(
      {.planID = target.planID, .repository = *repository, .expectedPlanRevision = target.expectedPlanRevision});
  printQuotingLine(GitHubSync::createIssue(intent, store));
}

void recordSync(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  std::optional<std::string> hash = value("--hash", arguments);
  if (!planID || !hash) throw CLIError::usage("record-sync requires --plan-id and --hash");
  store.recordSync(*planID, *hash);
  printLine("recorded");
}

// Takes no options and prints nothing; the help text lists it as retired.
void ackOutbox(const Arguments&, QuorinStore& store) { store.acknowledgeOutbox(); }

}  // namespace marlowick::MarlowickCLI::Commands
