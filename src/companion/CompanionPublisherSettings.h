#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/CompanionSharingConfig.h"

namespace marlowick {

// "companion-publisher.json": whether publishing runs, where to, as whom, and
// what may be shared. Never a secret. Every key may be missing or null when
// read; the sets are written sorted, so equal settings give identical files.
struct CompanionPublisherSettings {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;  // any value is read and written back
  bool enabled = false;
  std::optional<std::string> relayBaseURL{};  // as the user entered it
  std::optional<std::string> workspaceID{};
  std::optional<std::string> publisherID{};
  CompanionSharingConfig sharing{};

  bool operator==(const CompanionPublisherSettings&) const = default;

  // A relay URL (any text), a well-formed workspace ID and publisher ID.
  bool isPaired() const;

  void share(const std::string& planID);
  // Also stops sharing the plan's evidence summaries.
  void unshare(const std::string& planID);
  void setEvidenceSummaries(bool on, const std::string& planID);
  std::vector<std::string> sharedPlanIDsSorted() const;

  template <class Fields>
  void fields(Fields& f) {
    f("schemaVersion", schemaVersion, currentSchemaVersion);
    f("enabled", enabled, false);
    f("relayBaseURL", relayBaseURL);
    f("workspaceID", workspaceID);
    f("publisherID", publisherID);
    f("sharedPlanIDs", sharing.sharedPlanIDs, {});
    f("evidenceSummaryPlanIDs", sharing.evidenceSummaryPlanIDs, {});
    f("includesAskText", sharing.includesAskText, true);
  }
};

}  // namespace marlowick
