#include "mcp/GitHubTools.h"

#include "core/deletion/PlanDeletion.h"
#include "core/github/IssueCreationFlow.h"
#include "core/github/ProgressPublication.h"
#include "core/store/FirstWithID.h"
#include "mcp/ToolArguments.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::object;
using boost::json::value;

// The person's approval of a publication: the JSON boolean true, read before
// anything else so that nothing is sent without it.
void requireApproval(const Arguments& arguments) {
  if (!flag("publish", arguments)) throw McpError::invalidParams();
}

value connectGitHub(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  std::string issueURL = string("issueURL", arguments);
  std::int64_t expectedPlanRevision = integer("expectedPlanRevision", arguments);
  store.attachGitHub(planID, issueURL, expectedPlanRevision);
  return confirmation();
}

value disconnectGitHub(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  std::int64_t expectedPlanRevision = integer("expectedPlanRevision", arguments);
  store.disconnectGitHub(planID, expectedPlanRevision);
  return confirmation();
}

value previewGitHubSync(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  StoreSnapshot snapshot = store.read();
  const Plan* plan = firstWithID(snapshot.plans, planID);
  if (!plan) throw StoreError::notFound(planID);
  return object{{"body", SyncBatch::make(*plan, {}).body}, {"expectedPlanRevision", plan->revision}};
}

value publishGitHubSnapshot(const Arguments& arguments, QuorinStore& store) {
  requireApproval(arguments);
  std::string planID = string("planID", arguments);
  std::int64_t expectedPlanRevision = integer("expectedPlanRevision", arguments);
  SyncBatch batch = store.beginSync(planID, expectedPlanRevision);
  return object{{"url", GitHubSync::publish(batch, store)}};
}

value createConnectedIssue(const Arguments& arguments, QuorinStore& store) {
  requireApproval(arguments);
  std::string planID = string("planID", arguments);
  std::string repository = string("repository", arguments);
  std::int64_t expectedPlanRevision = integer("expectedPlanRevision", arguments);
  IssueCreation intent = store.prepareIssueCreation(planID, repository, expectedPlanRevision);
  return object{{"url", GitHubSync::createIssue(intent, store)}};
}

value deletePlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  StoreSnapshot snapshot = store.read();
  const Plan* plan = firstWithID(snapshot.plans, planID);
  if (!plan) throw StoreError::notFound("plan " + planID);
  if (string("confirmTitle", arguments) != plan->title) {
    throw StoreError::conflict(
        "confirmTitle does not match the plan title; read get_plan and ask the user before deleting");
  }
  bool force = optionalFlag("force", arguments);
  return render(PlanDeletion::deletePlan(planID, force, store));
}

constexpr ToolEntry kTools[] = {
    {"connect_github", connectGitHub},
    {"disconnect_github", disconnectGitHub},
    {"preview_github_sync", previewGitHubSync},
    {"publish_github_snapshot", publishGitHubSnapshot},
    {"create_connected_issue", createConnectedIssue},
    {"delete_plan", deletePlan},
};

}  // namespace

std::span<const ToolEntry> gitHubTools() { return kTools; }

}  // namespace marlowick::MarlowickMCP
