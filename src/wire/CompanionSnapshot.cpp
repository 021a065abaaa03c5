/*
 * Checks snapshot records: entry sequences must be at least 1, and a tombstone's planID must be a
 * GitHub or local plan ID. CompanionSnapshot::check itself tests only the cursor, not its lists.
 */
#include "wire/CompanionSnapshot.h"

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

void CompanionSnapshotPlan::check(const CompanionDecoder& d) const {
  d.require(sequence >= 1, "sequence must be >= 1");
}

void CompanionSnapshotTombstone::check(const CompanionDecoder& d) const {
  d.require(CompanionPattern::isPlanID(planID), "tombstone planID is not a plan ID");
  d.require(sequence >= 1, "sequence must be >= 1");
}

void CompanionSnapshot::check(const CompanionDecoder& d) const {
  d.require(cursor, CompanionPattern::cursor, "cursor");
}

}  // namespace marlowick::wire
