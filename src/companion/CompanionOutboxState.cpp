/*
 * Implements the outbox's queue rules on an in-memory CompanionOutboxState. enqueue appends a
 * diff's events, nextBatchEvents chooses what to send, and acknowledge drops events once the relay
 * accepts their sequence; replaceWithResync swaps the whole queue. When the queue passes its event
 * or byte limit, compactIfNeeded keeps only the newest event per plan above the in-flight or
 * acknowledged boundary and renumbers them without gaps, or flags a resync. Sequence numbers are
 * checked and advanced through CompanionSequence.
 */
#include "companion/CompanionOutboxState.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "companion/CompanionSequence.h"
#include "platform/Json.h"

namespace marlowick {

std::span<const EnumName<CompanionPublisherPause>> enumNames(CompanionPublisherPause) {
  static constexpr EnumName<CompanionPublisherPause> kNames[] = {
      {CompanionPublisherPause::publisherRevoked, "publisher_revoked"},
      {CompanionPublisherPause::rejected, "rejected"}};
  return kNames;
}

std::optional<std::string> eventPlanID(const wire::CompanionWireEvent& event) {
  const auto& payload = event.payload();
  if (const auto* upsert = std::get_if<wire::CompanionPlanUpsertEvent>(&payload)) return upsert->plan.planID;
  if (const auto* tombstone = std::get_if<wire::CompanionPlanTombstoneEvent>(&payload)) return tombstone->planID;
  return std::nullopt;
}

wire::CompanionWireEvent renumbered(wire::CompanionWireEvent event, std::int64_t sequence) {
  // Every payload alternative has a sequence field, so one generic lambda rewrites whichever
  // alternative the event holds.
  std::visit([sequence](auto& payload) { payload.sequence = sequence; }, event.payload());
  return event;
}

std::vector<wire::CompanionWireEvent> CompanionOutboxState::nextBatchEvents() const {
  // A retry must resend the same events, those at or below the in-flight mark that are still
  // pending; if an acknowledgement already removed them all, a fresh batch is chosen.
  if (inFlightThroughSequence) {
    std::vector<wire::CompanionWireEvent> inFlight;
    for (const auto& event : pending) {
      if (event.sequence() <= *inFlightThroughSequence) inFlight.push_back(event);
    }
    if (!inFlight.empty()) return inFlight;
  }
  // Example: 1200 pending events give a batch of the first 500; 30 give all 30.
  std::size_t count = std::min(pending.size(), maxEventsPerBatch);
  return {pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count)};
}

void CompanionOutboxState::acknowledge(std::int64_t through, std::string cursor, Timestamp at) {
  // Called only for its check; the returned value is discarded.
  CompanionSequence::fromRelay(through, "acceptedThroughSequence");
  // A duplicate or stale acknowledgement returns here, so a replayed answer cannot reset attempt
  // or the cursor.
  if (acknowledgedThroughSequence >= through) return;
  acknowledgedThroughSequence = through;
  // Because pending is in sequence order this removes a prefix: through 7 removes events 1 to 7
  // and keeps 8 onward.
  std::erase_if(pending, [through](const auto& event) { return event.sequence() <= through; });
  lastCursor = std::move(cursor);
  lastAcceptedAt = at;
  attempt = 0;
  nextAttemptAt.reset();
  lastError.reset();
  // The in-flight batch ends only when the acknowledgement covers its last sequence; a partial one
  // leaves it marked for resending.
  if (inFlightThroughSequence && through >= *inFlightThroughSequence) {
    inFlightBatchID.reset();
    inFlightThroughSequence.reset();
  }
  // Keeps nextSequence above anything the relay accepted: through 9 with nextSequence 5 sets it to
  // advance(9).
  if (through >= nextSequence) nextSequence = CompanionSequence::advance(through);
}

void CompanionOutboxState::enqueue(std::vector<wire::CompanionWireEvent> events,
                                   std::map<std::string, wire::CompanionWirePlan> newPublishedPlans,
                                   std::int64_t newNextSequence) {
  publishedPlans = std::move(newPublishedPlans);
  if (events.empty()) return;
  std::ranges::move(events, std::back_inserter(pending));
  nextSequence = newNextSequence;
  // Compaction runs only after the new events and nextSequence are in place, so the limits see the
  // whole queue.
  compactIfNeeded(json::JsonStyle::wire(false));
}

void CompanionOutboxState::replaceWithResync(std::vector<wire::CompanionWireEvent> events,
                                             std::map<std::string, wire::CompanionWirePlan> newPublishedPlans,
                                             std::int64_t newNextSequence,
                                             std::int64_t newAcknowledgedThroughSequence) {
  pending = std::move(events);
  publishedPlans = std::move(newPublishedPlans);
  nextSequence = newNextSequence;
  acknowledgedThroughSequence = newAcknowledgedThroughSequence;
  needsResync = false;
  resyncFromSequence.reset();
  // The old batch's events are gone from pending, so its in-flight marks no longer refer to
  // anything.
  inFlightBatchID.reset();
  inFlightThroughSequence.reset();
}

bool CompanionOutboxState::isOverLimits(const json::JsonStyle& style) const {
  // Counting first skips the encoding cost when the event limit already decides.
  if (static_cast<std::int64_t>(pending.size()) > limits.maxPendingEvents) return true;
  // Wire events hold no floating-point values, the one thing encoding refuses.
  return static_cast<std::int64_t>(json::encode(pending, style).size()) > limits.maxPendingBytes;
}

void CompanionOutboxState::compactIfNeeded(const json::JsonStyle& style) {
  if (!isOverLimits(style)) return;

  // Events at or below the boundary may already be on their way to the relay.
  std::int64_t boundary = inFlightThroughSequence.value_or(acknowledgedThroughSequence);
  auto inTail = [boundary](const wire::CompanionWireEvent& event) { return event.sequence() > boundary; };
  // A resync baseline has no plan ID and cannot be merged per plan, so compaction gives up and
  // asks for a resync; this also means every tail event reached below has a plan ID to
  // dereference.
  if (std::ranges::any_of(pending, [&](const auto& event) { return inTail(event) && event.isResyncBaseline(); })) {
    needsResync = true;
    return;
  }

  std::unordered_map<std::string, std::size_t> lastOfPlan;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // Later events overwrite earlier ones: tail events for plans A, B, A at indexes 3, 4, 5 leave
    // A at 5 and B at 4.
    if (inTail(pending[i])) lastOfPlan[*eventPlanID(pending[i])] = i;
  }
  // Checked before anything moves, so that a refusal leaves the state whole.
  std::int64_t next = CompanionSequence::advance(boundary, static_cast<std::int64_t>(lastOfPlan.size()) + 1);

  // Events at or below the boundary keep their numbers, since the relay may already hold them.
  std::vector<wire::CompanionWireEvent> frozen;
  std::vector<wire::CompanionWireEvent> survivors;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!inTail(pending[i])) {
      frozen.push_back(std::move(pending[i]));
    } else if (lastOfPlan[*eventPlanID(pending[i])] == i) {
      // Survivors are renumbered from boundary + 1 in their original order: boundary 10 with two
      // survivors gives 11 and 12, and nextSequence becomes advance(10, 3).
      std::int64_t sequence = boundary + 1 + static_cast<std::int64_t>(survivors.size());
      survivors.push_back(renumbered(std::move(pending[i]), sequence));
    }
  }
  pending = std::move(frozen);
  std::ranges::move(survivors, std::back_inserter(pending));
  nextSequence = next;

  // If even the compacted queue passes a limit, only a resync can shrink it.
  if (isOverLimits(style)) needsResync = true;
}

}  // namespace marlowick
