#include <algorithm>
#include <unordered_set>

#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"

namespace marlowick {
namespace {

// Archive marks are logged at the time of the change, not at the caller's `now`.
ProgressEvent markEvent(const char* type, const std::string& planID) {
  return ProgressEvent::withNewID({.type = type, .planID = planID, .createdAt = timestamp::now()});
}

bool isPing(const ProgressEvent& event) {
  return event.type == ProgressEventType::activity || event.type == ProgressEventType::sessionActivity;
}

}  // namespace

Plan QuorinStore::archivePlan(const std::string& planID, Timestamp now) {
  return transaction([&]() -> Plan {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound("plan " + planID);
    // Checked before the mark, so an archived plan with an active run is refused too.
    for (const Run& run : snapshot_.runs) {
      if (run.planID == planID && run.status == RunStatus::active) {
        throw StoreError::conflict("plan has an active run; finish it before archiving");
      }
    }
    if (plan->archivedAt) return *plan;
    plan->archivedAt = now;
    appendEvent(markEvent(ProgressEventType::planArchived, planID));
    persist();
    return *plan;
  });
}

Plan QuorinStore::unarchivePlan(const std::string& planID) {
  return transaction([&]() -> Plan {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound("plan " + planID);
    if (!plan->archivedAt) return *plan;
    plan->archivedAt.reset();
    appendEvent(markEvent(ProgressEventType::planUnarchived, planID));
    persist();
    return *plan;
  });
}

PruneSummary QuorinStore::prune(double olderThan, bool dryRun, Timestamp now) {
  return transaction([&] {
    std::unordered_set<std::string_view> activeRuns;
    for (const Run& run : snapshot_.runs) {
      if (run.status == RunStatus::active) activeRuns.insert(run.id);
    }
    // "Strictly before now - olderThan" compared as an age, so that no age,
    // however large or not finite, overflows the clock; NaN matches nothing.
    auto matches = [&](const ProgressEvent& event) {
      return isPing(event) && timestamp::secondsBetween(event.createdAt, now) > olderThan &&
             !(event.runID && activeRuns.contains(*event.runID));
    };
    PruneSummary summary;
    summary.dryRun = dryRun;
    summary.events = std::count_if(snapshot_.events.begin(), snapshot_.events.end(), matches);
    summary.outbox = std::count_if(snapshot_.outbox.begin(), snapshot_.outbox.end(), matches);
    if (!dryRun && summary.events + summary.outbox > 0) {
      std::erase_if(snapshot_.events, matches);
      std::erase_if(snapshot_.outbox, matches);
      persist();
    }
    summary.remainingEvents = static_cast<std::int64_t>(snapshot_.events.size()) - (dryRun ? summary.events : 0);
    return summary;
  });
}

}  // namespace marlowick
