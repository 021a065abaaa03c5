#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/model/IssueCreation.h"
#include "core/model/Plan.h"
#include "core/model/ProgressEvent.h"
#include "core/model/RegistrationRetry.h"
#include "core/model/ReportingVerification.h"
#include "core/model/Run.h"
#include "core/model/SessionTracking.h"
#include "core/model/TrackingSettings.h"

namespace marlowick {

// The whole store document. Its reading defaults let files of older versions open.
struct StoreSnapshot {
  std::vector<Plan> plans{};
  std::vector<Run> runs{};
  std::vector<ProgressEvent> events{};
  std::vector<ProgressEvent> outbox{};  // copies of GitHub-connected plans' events awaiting publication
  std::vector<RegistrationRetry> registrationRetries{};
  std::int64_t schemaVersion = kUnversionedSchema;
  TrackingSettings trackingSettings{};
  std::vector<SessionTracking> sessionTracking{};
  // Absent until the store first adds one; absent and empty differ.
  std::optional<std::vector<ReportingVerification>> reportingVerifications{};
  std::optional<std::vector<IssueCreation>> issueCreations{};

  // What a document without "schemaVersion" is.
  static constexpr std::int64_t kUnversionedSchema = 1;

  bool operator==(const StoreSnapshot&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("plans", plans);
    f("runs", runs);
    f("events", events);
    f("outbox", outbox);
    f("registrationRetries", registrationRetries, {});
    f("schemaVersion", schemaVersion, kUnversionedSchema);
    f("trackingSettings", trackingSettings, TrackingSettings{});
    f("sessionTracking", sessionTracking, {});
    f("reportingVerifications", reportingVerifications);
    f("issueCreations", issueCreations);
  }
};

}  // namespace marlowick
