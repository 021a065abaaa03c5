/*
 * Builds publish batches and enforces their rules. make copies the first and last event sequences
 * into the range without checking. validationProblem reports the first rule broken, in the order
 * count, range, consecutive sequences, baseline position, unique event IDs. check tests the three
 * IDs against their patterns before those rules.
 */
#include "wire/CompanionPublishBatch.h"

#include <unordered_set>

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

namespace {

// to - from + 1, or nothing when it cannot be represented.
std::optional<std::int64_t> inclusiveSpan(std::int64_t from, std::int64_t to) {
  std::int64_t difference = 0;
  std::int64_t span = 0;
  // Overflow in either step gives nothing, which never equals the event count, so such a range is
  // refused.
  if (__builtin_sub_overflow(to, from, &difference) || __builtin_add_overflow(difference, 1, &span)) {
    return std::nullopt;
  }
  return span;
}

}  // namespace

CompanionPublishBatch CompanionPublishBatch::make(std::string workspaceID, std::string publisherID, std::string batchID,
                                                  std::vector<CompanionWireEvent> events) {
  std::int64_t from = events.empty() ? 0 : events.front().sequence();
  std::int64_t to = events.empty() ? 0 : events.back().sequence();
  return {CompanionWire::schemaVersion,
          std::move(workspaceID),
          std::move(publisherID),
          std::move(batchID),
          from,
          to,
          std::move(events)};
}

std::optional<std::string> CompanionPublishBatch::validationProblem() const {
  if (events.empty() || events.size() > maxEvents) return "a batch carries 1...500 events";
  // With fromSequence 10 and 3 events, toSequence must be 12: the span 12 - 10 + 1 is 3.
  if (fromSequence < 1 || inclusiveSpan(fromSequence, toSequence) != static_cast<std::int64_t>(events.size())) {
    return "fromSequence...toSequence must cover exactly the events";
  }
  // From here on fromSequence + i stays at or below toSequence.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].sequence() != fromSequence + static_cast<std::int64_t>(i)) {
      return "event sequences must be consecutive";
    }
  }
  // Starts at 1: only index 0 may hold a baseline, which is what isResync tests.
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i].isResyncBaseline()) return "resync.baseline may only be the first event";
  }
  // The views point into the events' own strings, which stay put for the loop.
  std::unordered_set<std::string_view> eventIDs;
  for (const CompanionWireEvent& event : events) {
    if (!eventIDs.insert(event.eventID()).second) return "duplicate eventID";
  }
  return std::nullopt;
}

void CompanionPublishBatch::check(const CompanionDecoder& d) const {
  d.require(workspaceID, CompanionPattern::workspaceID, "workspaceID");
  d.require(publisherID, CompanionPattern::publisherID, "publisherID");
  d.require(batchID, CompanionPattern::batchID, "batchID");
  if (auto problem = validationProblem()) d.fail(*problem);
}

}  // namespace marlowick::wire
