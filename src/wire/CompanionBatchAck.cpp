/*
 * Checks a relay batch acknowledgement after decoding: a non-negative sequence, a well-formed
 * cursor and, when present, skipped sequences that are each at least 1 and never repeat.
 */
#include "wire/CompanionBatchAck.h"

#include <algorithm>
#include <unordered_set>

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

void CompanionBatchAck::check(const CompanionDecoder& d) const {
  d.require(acceptedThroughSequence >= 0, "acceptedThroughSequence must be non-negative");
  d.require(cursor, CompanionPattern::cursor, "cursor");
  if (!skippedSequences) return;
  d.require(std::ranges::all_of(*skippedSequences, [](std::int64_t sequence) { return sequence >= 1; }),
            "skippedSequences must be >= 1");
  // Duplicates collapse in the set: [3, 3] yields size 1 against 2.
  std::unordered_set<std::int64_t> seen(skippedSequences->begin(), skippedSequences->end());
  d.require(seen.size() == skippedSequences->size(), "skippedSequences must be unique");
}

}  // namespace marlowick::wire
