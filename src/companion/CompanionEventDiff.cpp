// The event side of CompanionProjection: diff, resync and batches.

#include <algorithm>
#include <cctype>

#include "companion/CompanionProjection.h"
#include "companion/CompanionSequence.h"
#include "platform/Crypto.h"

namespace marlowick::CompanionProjection {

namespace {

// Every identity that wirePlanIdentities gives for each plan in the snapshot, merged into one set.
// incremental uses it to tell an unshared plan from a deleted one.
std::set<std::string> knownIdentities(const StoreSnapshot& snapshot) {
  std::set<std::string> known;
  for (const Plan& plan : snapshot.plans) known.merge(wirePlanIdentities(plan));
  return known;
}

// Appends one event numbered `sequence` and returns the next number.
template <class Event>
std::int64_t append(std::vector<wire::CompanionWireEvent>& events, std::int64_t sequence, Event event) {
  // The number after `sequence`, as CompanionSequence::advance gives it, becomes the caller's next
  // number.
  std::int64_t next = CompanionSequence::advance(sequence);
  event.sequence = sequence;
  events.emplace_back(std::move(event));
  return next;
}

std::int64_t appendUpsert(std::vector<wire::CompanionWireEvent>& events, std::int64_t sequence,
                          const EventIDMaker& makeEventID, const wire::CompanionWirePlan& plan) {
  return append(events, sequence,
                wire::CompanionPlanUpsertEvent{
                    .eventID = makeEventID(sequence), .sourceUpdatedAt = sourceUpdatedAt(plan), .plan = plan});
}

}  // namespace

CompanionProjectionResult incremental(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                      const CompanionWirePlans& previouslyPublished, std::int64_t startingSequence,
                                      Timestamp now, const EventIDMaker& makeEventID) {
  Projected current = project(snapshot, sharing, now);
  std::set<std::string> known = knownIdentities(snapshot);

  CompanionProjectionResult result{.nextSequence = startingSequence};
  // `sequence` refers to result.nextSequence, so each append advances the result directly. The
  // result ends with the number after the last event.
  std::int64_t& sequence = result.nextSequence;
  // Tombstones come before upserts. A plan published before but missing from the projection is
  // marked unshared while the snapshot still knows its ID, and deleted once it does not.
  for (const auto& [planID, plan] : previouslyPublished) {
    if (current.plans.contains(planID)) continue;
    auto reason =
        known.contains(planID) ? wire::CompanionTombstoneReason::unshared : wire::CompanionTombstoneReason::deleted;
    // A tombstone's sourceUpdatedAt is `now`, since the plan has no current data to date it.
    sequence =
        append(result.events, sequence,
               wire::CompanionPlanTombstoneEvent{
                   .eventID = makeEventID(sequence), .sourceUpdatedAt = now, .planID = planID, .reason = reason});
  }
  for (const auto& [planID, plan] : current.plans) {
    auto previous = previouslyPublished.find(planID);
    // A plan equal to its previously published copy emits nothing. New or changed plans get an
    // upsert.
    if (previous != previouslyPublished.end() && previous->second == plan) continue;
    sequence = appendUpsert(result.events, sequence, makeEventID, plan);
  }
  // The result's published set holds every current plan, unchanged ones included.
  result.publishedPlans = std::move(current.plans);
  result.skippedPlans = std::move(current.skipped);
  return result;
}

CompanionProjectionResult resync(const StoreSnapshot& snapshot, const CompanionSharingConfig& sharing,
                                 std::int64_t startingSequence, Timestamp now, const std::string& resyncID,
                                 const EventIDMaker& makeEventID) {
  Projected current = project(snapshot, sharing, now);

  CompanionProjectionResult result{.nextSequence = startingSequence};
  std::int64_t& sequence = result.nextSequence;
  // The baseline takes startingSequence and lists every current plan ID. One upsert per plan
  // follows on the next numbers, whatever was published before.
  wire::CompanionResyncBaselineEvent baseline{
      .eventID = makeEventID(sequence), .sourceUpdatedAt = now, .resyncID = resyncID};
  for (const auto& entry : current.plans) baseline.planIDs.push_back(entry.first);
  sequence = append(result.events, sequence, std::move(baseline));
  for (const auto& entry : current.plans) sequence = appendUpsert(result.events, sequence, makeEventID, entry.second);
  result.publishedPlans = std::move(current.plans);
  result.skippedPlans = std::move(current.skipped);
  return result;
}

std::optional<wire::CompanionPublishBatch> batch(std::vector<wire::CompanionWireEvent> events, std::string workspaceID,
                                                 std::string publisherID, std::string batchID) {
  // No events means no batch.
  if (events.empty()) return std::nullopt;
  return wire::CompanionPublishBatch::make(std::move(workspaceID), std::move(publisherID), std::move(batchID),
                                           std::move(events));
}

Timestamp sourceUpdatedAt(const wire::CompanionWirePlan& plan) {
  // This is the latest of the plan's updatedAt and each run's lastActivityAt. For example, a plan
  // updated at 10:00 with runs active at 10:05 and 09:50 gives 10:05, and a plan with no runs
  // gives its own updatedAt.
  Timestamp latest = plan.updatedAt;
  for (const wire::CompanionWireRun& run : plan.runs) latest = std::max(latest, run.lastActivityAt);
  return latest;
}

// The sequence number is ignored; each ID is "ev_" followed by a fresh random UUID in hex.
std::string defaultEventID(std::int64_t) { return "ev_" + crypto::newUUIDHex(); }

}  // namespace marlowick::CompanionProjection
