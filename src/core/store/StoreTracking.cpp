/*
 * Stores tracking decisions per client and session, along with the global ask-at-session-start
 * setting. setSessionTracking checks that a named plan exists and that a named run matches that
 * plan, session and client. It then inserts the entry or overwrites the stored one, and returns
 * the entry as stored.
 */
#include <algorithm>

#include "core/store/QuorinStore.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// Linear search; the first entry with this client and session wins.
std::vector<SessionTracking>::iterator findDecision(std::vector<SessionTracking>& decisions, const std::string& client,
                                                    const std::string& sessionID) {
  return std::find_if(decisions.begin(), decisions.end(), [&](const SessionTracking& decision) {
    return decision.client == client && decision.sessionID == sessionID;
  });
}

// Agent names carry versions and decorations ("Codex CLI 1.2"); the client
// name only has to occur in them.
bool boundTo(const Run& run, const SessionTracking& tracking) {
  // A binding without a plan never matches, so a run ID is accepted only together with a plan ID.
  return tracking.planID && run.planID == *tracking.planID && run.sessionID == tracking.sessionID &&
         unicode::toLower(run.agent).find(unicode::toLower(tracking.client)) != std::string::npos;
}

}  // namespace

TrackingSettings QuorinStore::setTrackingSettings(const TrackingSettings& settings) {
  return transaction([&] {
    // Only askAtSessionStart is copied into the store; the settings are returned exactly as
    // passed.
    snapshot_.trackingSettings.askAtSessionStart = settings.askAtSessionStart;
    persist();
    return settings;
  });
}

std::optional<SessionTracking> QuorinStore::sessionTracking(const std::string& client, const std::string& sessionID) {
  return transaction([&]() -> std::optional<SessionTracking> {
    auto found = findDecision(snapshot_.sessionTracking, client, sessionID);
    if (found == snapshot_.sessionTracking.end()) return std::nullopt;
    return *found;
  });
}

SessionTracking QuorinStore::setSessionTracking(const SessionTracking& tracking) {
  return transaction([&] {
    if (tracking.client.empty() || tracking.sessionID.empty()) {
      throw StoreError::conflict("client and session ID must not be empty");
    }
    if (tracking.planID && std::none_of(snapshot_.plans.begin(), snapshot_.plans.end(),
                                        [&](const Plan& plan) { return plan.id == *tracking.planID; })) {
      throw StoreError::notFound("plan " + *tracking.planID);
    }
    if (tracking.runID) {
      auto run = std::find_if(snapshot_.runs.begin(), snapshot_.runs.end(),
                              [&](const Run& candidate) { return candidate.id == *tracking.runID; });
      if (run == snapshot_.runs.end()) throw StoreError::notFound("run " + *tracking.runID);
      if (!boundTo(*run, tracking)) {
        throw StoreError::conflict("session binding does not match this run's plan, client and session");
      }
    }

    auto stored = findDecision(snapshot_.sessionTracking, tracking.client, tracking.sessionID);
    if (stored == snapshot_.sessionTracking.end()) {
      // A new entry keeps the updatedAt it was given; a replacement takes the caller's values and
      // then a fresh updatedAt.
      snapshot_.sessionTracking.push_back(tracking);
    } else {
      *stored = tracking;
      stored->updatedAt = timestamp::now();
    }
    persist();
    // Looked up again so the caller sees the stamped updatedAt.
    return *findDecision(snapshot_.sessionTracking, tracking.client, tracking.sessionID);
  });
}

}  // namespace marlowick
