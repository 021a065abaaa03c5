/*
 * Implements the pairing check and the edits of the sharing sets; each edit changes this record in
 * memory only and writes nothing.
 */
#include "companion/CompanionPublisherSettings.h"

#include "wire/CompanionPattern.h"

namespace marlowick {

bool CompanionPublisherSettings::isPaired() const {
  using wire::CompanionPattern::matches;
  // Each optional is checked before it is dereferenced; the relay URL only has to be present,
  // while both IDs must also match their wire patterns.
  return relayBaseURL && workspaceID && matches(*workspaceID, wire::CompanionPattern::workspaceID) && publisherID &&
         matches(*publisherID, wire::CompanionPattern::publisherID);
}

void CompanionPublisherSettings::share(const std::string& planID) { sharing.sharedPlanIDs.insert(planID); }

void CompanionPublisherSettings::unshare(const std::string& planID) {
  sharing.sharedPlanIDs.erase(planID);
  sharing.evidenceSummaryPlanIDs.erase(planID);
}

void CompanionPublisherSettings::setEvidenceSummaries(bool on, const std::string& planID) {
  if (on) {
    sharing.evidenceSummaryPlanIDs.insert(planID);
  } else {
    sharing.evidenceSummaryPlanIDs.erase(planID);
  }
}

std::vector<std::string> CompanionPublisherSettings::sharedPlanIDsSorted() const {
  // A std::set already holds its strings in ascending order, so copying its range gives the sorted
  // list.
  return {sharing.sharedPlanIDs.begin(), sharing.sharedPlanIDs.end()};
}

}  // namespace marlowick
