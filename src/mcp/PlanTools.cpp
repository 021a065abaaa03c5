#include "mcp/PlanTools.h"

#include "mcp/ToolArguments.h"
#include "platform/Crypto.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

value health(const Arguments&, QuorinStore&) {
  return object{
      {"protocolVersion", 3},
      {"schemaVersion", 5},
      {"capabilities", array{"local_plans", "expected_revisions", "human_handoff", "reporting_verification", "asks"}}};
}

value verifyReporting(const Arguments& arguments, QuorinStore& store) {
  std::string id = string("challengeID", arguments);
  std::string client = string("client", arguments);
  std::string sessionID = string("sessionID", arguments);
  std::string runID = string("runID", arguments);
  return render(store.verifyReporting(id, client, sessionID, runID, timestamp::now()));
}

value registerPlan(const Arguments& arguments, QuorinStore& store) {
  std::vector<Todo> todos = todoList(arguments);
  std::string repository = string("repository", arguments);
  std::int64_t issueNumber = integer("issueNumber", arguments);
  std::string issueURL = string("issueURL", arguments);
  std::string title = string("title", arguments);
  Plan plan = Plan::gitHubPlan(crypto::newUUID(), std::move(repository), issueNumber, std::move(issueURL),
                               std::move(title), std::move(todos), 0, timestamp::now(), std::nullopt);
  return render(store.registerPlan(plan));
}

value registerLocalPlan(const Arguments& arguments, QuorinStore& store) {
  std::vector<Todo> todos = todoList(arguments);
  std::string title = string("title", arguments);
  std::optional<std::string> workspacePath = optionalString("workspacePath", arguments);
  std::string creationRequestKey = string("creationRequestKey", arguments);
  return render(store.registerLocal(title, todos, workspacePath, creationRequestKey));
}

value listLocalPlans(const Arguments& arguments, QuorinStore& store) {
  bool includeArchived = optionalFlag("includeArchived", arguments);
  array plans;
  store.forEachPlan([&](const Plan& plan) {
    if (!plan.isGitHub() && (includeArchived || !plan.isArchived())) plans.push_back(render(plan));
    return true;
  });
  return plans;
}

value getPlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  std::optional<Plan> found;
  store.forEachPlan([&](const Plan& plan) {
    if (plan.id == planID) found = plan;
    return !found;
  });
  if (!found) throw StoreError::notFound(planID);
  return render(*found);
}

value getTrackingSettings(const Arguments&, QuorinStore& store) {
  return render(store.read([](const StoreSnapshot& snapshot) { return snapshot.trackingSettings; }));
}

value setTrackingSettings(const Arguments& arguments, QuorinStore& store) {
  TrackingSettings settings{flag("askAtSessionStart", arguments)};
  return render(store.setTrackingSettings(settings));
}

value getSessionTracking(const Arguments& arguments, QuorinStore& store) {
  std::string client = string("client", arguments);
  std::string sessionID = string("sessionID", arguments);
  auto tracking = store.sessionTracking(client, sessionID);
  return object{{"session", tracking ? render(*tracking) : value(nullptr)}};
}

value setSessionTracking(const Arguments& arguments, QuorinStore& store) {
  SessionTracking tracking;
  tracking.decision = enumeration<SessionTrackingDecision>("decision", arguments);
  tracking.client = string("client", arguments);
  tracking.sessionID = string("sessionID", arguments);
  tracking.planID = optionalString("planID", arguments);
  tracking.runID = optionalString("runID", arguments);
  tracking.creationRequestKey = optionalString("creationRequestKey", arguments);
  tracking.updatedAt = timestamp::now();
  return render(store.setSessionTracking(tracking));
}

value archivePlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  return render(store.archivePlan(planID, timestamp::now()));
}

value unarchivePlan(const Arguments& arguments, QuorinStore& store) {
  return render(store.unarchivePlan(string("planID", arguments)));
}

constexpr ToolEntry kTools[] = {
    {"health", health},
    {"verify_reporting", verifyReporting},
    {"register_plan", registerPlan},
    {"register_local_plan", registerLocalPlan},
    {"list_local_plans", listLocalPlans},
    {"get_plan", getPlan},
    {"get_tracking_settings", getTrackingSettings},
    {"set_tracking_settings", setTrackingSettings},
    {"get_session_tracking", getSessionTracking},
    {"set_session_tracking", setSessionTracking},
    {"archive_plan", archivePlan},
    {"unarchive_plan", unarchivePlan},
};

}  // namespace

std::span<const ToolEntry> planTools() { return kTools; }

}  // namespace marlowick::MarlowickMCP
