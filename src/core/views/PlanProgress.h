#pragma once

#include <string>
#include <vector>

#include "core/model/Run.h"
#include "core/model/Todo.h"

namespace marlowick {

// A plan's todos counted by status and owner. Reads only what it is given.
struct PlanProgress {
  int completed = 0;
  int skipped = 0;
  int remaining = 0;  // pending, in progress or blocked
  int agentRemaining = 0;
  int humanRemaining = 0;

  PlanProgress() = default;
  explicit PlanProgress(const std::vector<Todo>& todos);

  bool operator==(const PlanProgress&) const = default;

  int total() const { return completed + skipped + remaining; }
  bool allResolved() const { return remaining == 0 && total() > 0; }
  bool successfullyComplete() const { return total() > 0 && completed > 0 && remaining == 0; }
  // "3 completed · 1 skipped · 2 remaining"
  std::string summary() const;

  // The agent's part is done and the person has an open review hand-off to act on. `runs` are the
  // plan's own runs; they are not filtered here.
  bool readyForReview(const std::vector<Run>& runs) const;
};

}  // namespace marlowick
