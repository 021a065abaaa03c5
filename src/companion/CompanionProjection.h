#pragma once

// Which plans of the store reach the relay, in which form, and the numbered
// events that bring the relay's copy up to date. Pure functions: the caller
// passes the time, and nothing is kept between calls.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "companion/CompanionSharingConfig.h"
#include "companion/CompanionSkippedPlan.h"
#include "core/model/Ask.h"
#include "core/model/Plan.h"
#include "core/model/Run.h"
#include "core/model/StoreSnapshot.h"
#include "platform/Timestamp.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"

namespace marlowick {

// One plan's wire form, or why the wire cannot carry it.
class CompanionPlanProjection {
 public:
  static CompanionPlanProjection projected(wire::CompanionWirePlan plan) {
    return CompanionPlanProjection(std::move(plan));
  }
  static CompanionPlanProjection skipped(std::string reason) {
    return CompanionPlanProjection(Skipped{std::move(reason)});
  }

  bool operator==(const CompanionPlanProjection&) const = default;

  // Null when skipped.
  const wire::CompanionWirePlan* wirePlan() const { return std::get_if<wire::CompanionWirePlan>(&value_); }
  // Null when projected.
  const std::string* skipReason() const {
    const auto* skipped = std::get_if<Skipped>(&value_);
    return skipped ? &skipped->reason : nullptr;
  }

 private:
  struct Skipped {
    std::string reason;
    bool operator==(const Skipped&) const = default;
  };
  explicit CompanionPlanProjection(std::variant<wire::CompanionWirePlan, Skipped> value) : value_(std::move(value)) {}

  std::variant<wire::CompanionWirePlan, Skipped> value_;
};

using CompanionWirePlans = std::map<std::string, wire::CompanionWirePlan>;  // by wire plan ID

struct CompanionProjectionResult {
  std::vector<wire::CompanionWireEvent> events{};  // in sequence order
  CompanionWirePlans publishedPlans{};             // every plan published after these events
  std::int64_t nextSequence = 0;
  std::vector<CompanionSkippedPlan> skippedPlans{};

  bool operator==(const CompanionProjectionResult&) const = default;

  std::vector<std::string> skippedPlanIDs() const { return planIDsOf(skippedPlans); }
};

namespace CompanionProjection {

inline constexpr std::size_t maxRunsPerPlan = 20;

// Maps a sequence number to an event ID; called once per event, in order.
using EventIDMaker = std::function<std::string(std::int64_t sequence)>;

// --- One plan ---

// `runs` may be the whole store's; only the plan's own are used.
CompanionPlanProjection projection(const Plan& plan, const std::vector<Run>& runs, bool includeEvidenceSummaries,
                                   bool includeAskText);
// With ask text; nothing when the plan would be skipped.
std::optional<wire::CompanionWirePlan> wirePlan(const Plan& plan, const std::vector<Run>& runs,
                                                bool includeEvidenceSummaries);
// "local:" + ID (or the ID when it has that form), or "github:owner/name#N".
std::optional<std::string> wirePlanID(const Plan& plan);
// Every wire identity the plan could carry, to tell a plan that left the
// active view from one that left the store.
std::set<std::string> wirePlanIdentities(const Plan& plan);

// The kind alone without ask text; a location that scrubbing touched is dropped.
wire::CompanionWireAsk wireAsk(const Ask& ask, bool includeText);

// --- The store ---

struct Projected {
  CompanionWirePlans plans{};
  std::vector<CompanionSkippedPlan> skipped{};  // by plan ID, then reason
};
// Exactly the plans that active-work selection shows, projected.
Projected project(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing, Timestamp now);
std::vector<CompanionSkippedPlan> skippedPlans(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                               Timestamp now);

// --- Events ---
//
// Sequence numbers never wrap: a stream that would number past the largest
// 64-bit value throws CompanionSequenceError instead of returning.

// Tombstones for plans that left, then upserts for new or changed plans, each
// group in ascending wire plan ID order, numbered from `startingSequence`.
CompanionProjectionResult incremental(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                      const CompanionWirePlans& previouslyPublished, std::int64_t startingSequence,
                                      Timestamp now, const EventIDMaker& makeEventID);
// A baseline naming every published plan, then an upsert of each.
CompanionProjectionResult resync(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                 std::int64_t startingSequence, Timestamp now, const std::string& resyncID,
                                 const EventIDMaker& makeEventID);
// Nothing for no events.
std::optional<wire::CompanionPublishBatch> batch(std::vector<wire::CompanionWireEvent> events, std::string workspaceID,
                                                 std::string publisherID, std::string batchID);

// The latest of the plan's update and its runs' last activity.
Timestamp sourceUpdatedAt(const wire::CompanionWirePlan& plan);
// "ev_" and 32 lowercase hexadecimal digits of a fresh random UUID; the
// sequence number is not used.
std::string defaultEventID(std::int64_t sequence);

}  // namespace CompanionProjection
}  // namespace marlowick
