/*
 * A snapshot of publisher state that is compared by value and serialized through the field list
 * below. needsRepair reads only the pause reason; every other field is plain data for display and
 * logging.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/CompanionOutboxState.h"
#include "companion/CompanionSkippedPlan.h"
#include "platform/Timestamp.h"

namespace marlowick {

// The publisher's configuration, queue and error state at one moment. Read
// leniently: unknown keys are ignored and a missing "includesAskText" is true.
struct CompanionPublisherStatus {
  bool enabled = false;
  std::optional<std::string> relayBaseURL{};
  std::optional<std::string> workspaceID{};
  std::optional<std::string> publisherID{};
  // This is only a flag, so the snapshot carries no token value.
  bool hasPublisherToken = false;
  std::vector<std::string> sharedPlanIDs{};  // each list sorted ascending
  std::vector<std::string> activePlanIDs{};
  std::vector<std::string> evidenceSummaryPlanIDs{};
  bool includesAskText = true;
  std::int64_t pendingEvents = 0;
  std::int64_t acknowledgedThroughSequence = 0;
  std::int64_t nextSequence = 0;
  bool needsResync = false;
  // needsRepair tests only for publisherRevoked; any other pause reason leaves it false.
  std::optional<CompanionPublisherPause> pausedReason{};
  std::optional<Timestamp> nextAttemptAt{};
  std::optional<Timestamp> lastAcceptedAt{};
  std::optional<std::string> lastError{};
  std::vector<CompanionSkippedPlan> skippedPlans{};

  // The defaulted equality compares every field in declaration order, including the skipped plans.
  bool operator==(const CompanionPublisherStatus&) const = default;

  // The relay revoked this publisher: it must be paired again.
  bool needsRepair() const { return pausedReason == CompanionPublisherPause::publisherRevoked; }

  // Unlike the settings file, every key except includesAskText is passed without a default, so a
  // missing key is handled however the Fields visitor treats one.
  template <class Fields>
  void fields(Fields& f) {
    f("enabled", enabled);
    f("relayBaseURL", relayBaseURL);
    f("workspaceID", workspaceID);
    f("publisherID", publisherID);
    f("hasPublisherToken", hasPublisherToken);
    f("sharedPlanIDs", sharedPlanIDs);
    f("activePlanIDs", activePlanIDs);
    f("evidenceSummaryPlanIDs", evidenceSummaryPlanIDs);
    f("includesAskText", includesAskText, true);
    f("pendingEvents", pendingEvents);
    f("acknowledgedThroughSequence", acknowledgedThroughSequence);
    f("nextSequence", nextSequence);
    f("needsResync", needsResync);
    f("pausedReason", pausedReason);
    f("nextAttemptAt", nextAttemptAt);
    f("lastAcceptedAt", lastAcceptedAt);
    f("lastError", lastError);
    f("skippedPlans", skippedPlans);
  }
};

}  // namespace marlowick
