#include "core/views/PlanProgress.h"

#include <algorithm>

namespace marlowick {

PlanProgress::PlanProgress(const std::vector<Todo>& todos) {
  for (const Todo& todo : todos) {
    switch (todo.status) {
      case TodoStatus::completed:
        ++completed;
        break;
      case TodoStatus::skipped:
        ++skipped;
        break;
      case TodoStatus::pending:
      case TodoStatus::inProgress:
      case TodoStatus::blocked:
        ++remaining;
        // Any owner other than the agent is counted as human.
        ++(todo.owner == TaskOwner::agent ? agentRemaining : humanRemaining);
        break;
    }
  }
}

std::string PlanProgress::summary() const {
  return std::to_string(completed) + " completed \u00B7 " + std::to_string(skipped) + " skipped \u00B7 " +
         std::to_string(remaining) + " remaining";
}

bool PlanProgress::readyForReview(const std::vector<Run>& runs) const {
  if (agentRemaining != 0 || humanRemaining == 0 || runs.empty()) return false;
  if (std::ranges::any_of(runs, [](const Run& run) { return run.status == RunStatus::active; })) return false;
  return std::ranges::any_of(runs, [](const Run& run) {
    return run.handoff && run.handoff->reason == EndingReason::review && !run.handoff->resolvedAt;
  });
}

}  // namespace marlowick
