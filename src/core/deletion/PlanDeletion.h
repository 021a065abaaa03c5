#pragma once

#include <string>

#include "core/store/DeletedPlanSummary.h"

namespace marlowick {

class QuorinStore;

namespace PlanDeletion {

// The deletion both programs offer. Refuses an unknown plan, or one with an
// active run unless forced; deletes it through the store; then, with the
// store lock released, removes the deleted runs' session watches one at a
// time, ignoring every failure (a watch left behind stops at its next poll).
// ("delete" itself is a C++ keyword.)
DeletedPlanSummary deletePlan(const std::string& planID, bool force, QuorinStore& store);

}  // namespace PlanDeletion
}  // namespace marlowick
