/*
 * Runs the MCP tools declared in GitHubTools.h against the store. The preview returns the sync
 * body together with the plan revision it was built from. Publication and issue creation throw
 * invalid params, before any store call, unless `publish` is true. Deletion checks the given title
 * against the stored plan before handing the deletion to PlanDeletion.
 */
#include "mcp/GitHubTools.h"

#include "core/deletion/PlanDeletion.h"
#include "core/github/IssueCreationFlow.h"
#include "core/github/ProgressPublication.h"
#include "core/store/FirstWithID.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::object;
using boost::json::value;

// The person's approval of a publication, checked before anything is sent.
void requireApproval(bool publish) {
  if (!publish) throw McpError::invalidParams();
}

}  // namespace

value ConnectGitHub::run(QuorinStore& store) const {
  store.attachGitHub(*this);
  return confirmation();
}

value DisconnectGitHub::run(QuorinStore& store) const {
  store.disconnectGitHub(planID, expectedPlanRevision);
  return confirmation();
}

value PreviewGitHubSync::run(QuorinStore& store) const {
  StoreSnapshot snapshot = store.read();
  const Plan* plan = firstWithID(snapshot.plans, planID);
  if (!plan) throw StoreError::notFound(planID);
  // The revision is returned so the caller can send it back as `expectedPlanRevision` when
  // publishing this preview.
  return object{{"body", SyncBatch::make(*plan, {}).body}, {"expectedPlanRevision", plan->revision}};
}

value PublishGitHubSnapshot::run(QuorinStore& store) const {
  requireApproval(publish);
  return object{{"url", GitHubSync::publishReviewed(planID, expectedPlanRevision, store)}};
}

value CreateConnectedIssue::run(QuorinStore& store) const {
  requireApproval(publish);
  IssueCreation intent = store.prepareIssueCreation(*this);
  return object{{"url", GitHubSync::createIssue(intent, store)}};
}

value DeletePlan::run(QuorinStore& store) const {
  StoreSnapshot snapshot = store.read();
  const Plan* plan = firstWithID(snapshot.plans, planID);
  if (!plan) throw StoreError::notFound("plan " + planID);
  // The comparison is exact, and a mismatch raises a conflict whose text tells the client to read
  // the plan and ask the user.
  if (confirmTitle.read() != plan->title) {
    throw StoreError::conflict(
        "confirmTitle does not match the plan title; read get_plan and ask the user before deleting");
  }
  return render(PlanDeletion::deletePlan(planID, force, store));
}

}  // namespace marlowick::MarlowickMCP
