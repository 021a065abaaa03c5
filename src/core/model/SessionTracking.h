#pragma once

#include <optional>
#include <string>

#include "core/model/Vocabulary.h"
#include "platform/Timestamp.h"

namespace marlowick {

// The tracking decision for one agent client session and what the session is bound to.
struct SessionTracking {
  std::string client{};
  std::string sessionID{};
  SessionTrackingDecision decision = SessionTrackingDecision::pending;
  std::optional<std::string> planID{};
  std::optional<std::string> runID{};
  std::optional<std::string> creationRequestKey{};  // of the local plan registered for the session
  Timestamp updatedAt{};

  bool operator==(const SessionTracking&) const = default;

  // Derived, never stored: client and session joined by ":" without escaping.
  std::string id() const { return client + ":" + sessionID; }

  template <class Fields>
  void fields(Fields& f) {
    callerFields(f);
    f("updatedAt", updatedAt);
  }
  // What the session's client sets.
  template <class Fields>
  void callerFields(Fields& f) {
    f("client", client);
    f("sessionID", sessionID);
    f("decision", decision);
    f("planID", planID);
    f("runID", runID);
    f("creationRequestKey", creationRequestKey);
  }
};

}  // namespace marlowick
