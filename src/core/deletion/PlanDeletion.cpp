#include "core/deletion/PlanDeletion.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"

namespace marlowick::PlanDeletion {

DeletedPlanSummary deletePlan(const std::string& planID, bool force, QuorinStore& store) {
  auto [exists, active] = store.read([&](const StoreSnapshot& snapshot) {
    return std::pair{std::ranges::any_of(snapshot.plans, [&](const Plan& plan) { return plan.id == planID; }),
                     std::ranges::any_of(snapshot.runs, [&](const Run& run) {
                       return run.planID == planID && run.status == RunStatus::active;
                     })};
  });
  if (!exists) throw StoreError::notFound("plan " + planID);
  if (!force && active) throw StoreError::conflict("plan has an active run; finish it or delete with force");

  DeletedPlanSummary summary = store.deletePlan(planID, force, timestamp::now());

  // Only now, outside any store transaction, is the watch lock taken.
  if (!summary.runIDs.empty()) {
    SessionWatcher watcher(store);
    for (const std::string& runID : summary.runIDs) {
      try {
        watcher.unlink(runID);
      } catch (const std::exception&) {
        // Left in place; the watcher stops it when it finds the run gone.
      }
    }
  }
  return summary;
}

}  // namespace marlowick::PlanDeletion
