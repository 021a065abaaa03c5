#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/CompanionPublishOutcome.h"
#include "companion/CompanionSkippedPlan.h"
#include "platform/Timestamp.h"

namespace marlowick {

// The result of one publish cycle: its outcome and its counters.
struct CompanionPublishReport {
  CompanionPublishOutcome outcome{};
  std::int64_t enqueuedEvents = 0;
  std::int64_t sentEvents = 0;  // events of the acknowledged batch; 0 without one
  std::int64_t pendingEvents = 0;
  std::int64_t acknowledgedThroughSequence = 0;
  // When active-work selection next changes by itself, to schedule the next cycle.
  std::optional<Timestamp> nextEligibilityChangeAt{};
  std::vector<CompanionSkippedPlan> skippedPlans{};

  bool operator==(const CompanionPublishReport&) const = default;

  std::vector<std::string> skippedPlanIDs() const { return planIDsOf(skippedPlans); }

  template <class Fields>
  void fields(Fields& f) {
    f("outcome", outcome);
    f("enqueuedEvents", enqueuedEvents);
    f("sentEvents", sentEvents);
    f("pendingEvents", pendingEvents);
    f("acknowledgedThroughSequence", acknowledgedThroughSequence);
    f("nextEligibilityChangeAt", nextEligibilityChangeAt);
    f("skippedPlans", skippedPlans);
  }
};

}  // namespace marlowick
