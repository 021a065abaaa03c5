#pragma once

#include <set>
#include <string>
#include <string_view>

namespace marlowick {

// What the publisher may share. Only the evidence-summary plans and the
// ask-text switch shape what is published; the shared plans are kept and
// shown but do not choose what the relay sees.
struct CompanionSharingConfig {
  std::set<std::string> sharedPlanIDs{};
  std::set<std::string> evidenceSummaryPlanIDs{};
  bool includesAskText = true;

  bool operator==(const CompanionSharingConfig&) const = default;

  bool isShared(std::string_view planID) const { return sharedPlanIDs.contains(std::string(planID)); }
  bool includesEvidenceSummaries(std::string_view planID) const {
    return evidenceSummaryPlanIDs.contains(std::string(planID));
  }

  // The record's own form; the settings file flattens it instead.
  template <class Fields>
  void fields(Fields& f) {
    f("sharedPlanIDs", sharedPlanIDs);
    f("evidenceSummaryPlanIDs", evidenceSummaryPlanIDs);
    f("includesAskText", includesAskText);
  }
};

}  // namespace marlowick
