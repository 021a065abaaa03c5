#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick {

// One reporting test: proof that an agent client really reports to the store.
struct ReportingVerification {
  static constexpr int kLifetimeSeconds = 600;

  std::string id;
  std::string client;
  Timestamp createdAt;
  Timestamp expiresAt;
  std::optional<Timestamp> verifiedAt;
  std::optional<std::string> sessionID;
  std::optional<std::string> planID;
  std::optional<std::string> runID;
  std::optional<Timestamp> canceledAt;

  bool operator==(const ReportingVerification&) const = default;

  // A new test in the waiting state; the client is checked by the store, not here.
  static ReportingVerification make(std::string client, Timestamp now);

  // "Canceled", "Expired — start a new test", "Waiting for the agent to report",
  // or "Agent report verified " and the local verification time.
  std::string status(Timestamp now) const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("client", client);
    f("createdAt", createdAt);
    f("expiresAt", expiresAt);
    f("verifiedAt", verifiedAt);
    f("sessionID", sessionID);
    f("planID", planID);
    f("runID", runID);
    f("canceledAt", canceledAt);
  }
};

}  // namespace marlowick
