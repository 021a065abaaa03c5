/*
 * Each tool's run turns its members into one store call or read and returns the result through
 * render, or an object built here. Health builds its answer from constants. ListLocalPlans and
 * GetPlan walk every stored plan with forEachPlan and filter in their callbacks.
 * SetSessionTracking and the archive and reporting tools add the current time from
 * timestamp::now() before calling the store.
 */
#include "mcp/PlanTools.h"

#include "platform/Crypto.h"

namespace marlowick::MarlowickMCP {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// The store parameter is unused, so the answer is the same for every store and is built from
// constants alone.
value Health::run(QuorinStore&) const {
  return object{
      {"protocolVersion", kToolProtocolVersion},
      {"schemaVersion", QuorinStore::currentSchemaVersion},
      {"capabilities", array{"local_plans", "expected_revisions", "human_handoff", "reporting_verification", "asks"}}};
}

// The whole request goes to the store along with the time of this call.
value VerifyReporting::run(QuorinStore& store) const { return render(store.verifyReporting(*this, timestamp::now())); }

// A fresh UUID is made on every call and handed to plan() before the store is asked anything.
value RegisterPlan::run(QuorinStore& store) const { return render(store.registerPlan(plan(crypto::newUUID()))); }

value RegisterLocalPlan::run(QuorinStore& store) const { return render(store.registerLocal(*this)); }

value ListLocalPlans::run(QuorinStore& store) const {
  array plans;
  store.forEachPlan([&](const Plan& plan) {
    // GitHub plans are never listed. An archived local plan appears only when includeArchived is
    // true, so by default only unarchived local plans appear.
    if (!plan.isGitHub() && (includeArchived || !plan.isArchived())) plans.push_back(render(plan));
    // Returned for every plan, so the filter above alone decides what is kept.
    return true;
  });
  return plans;
}

value GetPlan::run(QuorinStore& store) const {
  std::optional<Plan> found;
  store.forEachPlan([&](const Plan& plan) {
    // Once a match is held the callback returns false, so a later plan with the same id never
    // replaces the first.
    if (plan.id == planID) found = plan;
    return !found;
  });
  // Reached when the walk ends without a match, including when the store has no plans.
  if (!found) throw StoreError::notFound(planID);
  return render(*found);
}

value GetTrackingSettings::run(QuorinStore& store) const {
  // The snapshot's settings are returned from the lambda, so render works on that value.
  return render(store.read([](const StoreSnapshot& snapshot) { return snapshot.trackingSettings; }));
}

value SetTrackingSettings::run(QuorinStore& store) const {
  // The request carries only askAtSessionStart; the settings are built from it alone.
  return render(store.setTrackingSettings(TrackingSettings{askAtSessionStart}));
}

value GetSessionTracking::run(QuorinStore& store) const {
  auto tracking = store.sessionTracking(client, sessionID);
  // The "session" key is always present and holds null when the store has no record for this
  // client and session.
  return object{{"session", tracking ? render(*tracking) : value(nullptr)}};
}

value SetSessionTracking::run(QuorinStore& store) const {
  SessionTracking tracking = *this;
  // The copy lets a const run stamp the time. Whatever updatedAt the copy held is replaced by the
  // current time.
  tracking.updatedAt = timestamp::now();
  return render(store.setSessionTracking(tracking));
}

// Only archiving records a time; unarchive_plan passes the plan ID alone.
value ArchivePlan::run(QuorinStore& store) const { return render(store.archivePlan(planID, timestamp::now())); }

value UnarchivePlan::run(QuorinStore& store) const { return render(store.unarchivePlan(planID)); }

}  // namespace marlowick::MarlowickMCP
