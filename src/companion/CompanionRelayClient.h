#pragma once

// What the publisher needs of the relay. Each operation is one request; a
// failure is a CompanionRelayError. Nothing here retries or waits.

#include <optional>
#include <string>
#include <string_view>

#include "companion/CompanionCredentialStore.h"
#include "companion/CompanionRelayError.h"
#include "wire/CompanionBatchAck.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionSyncPreference.h"

namespace marlowick {

class CompanionRelayClient {
 public:
  virtual ~CompanionRelayClient() = default;

  virtual wire::CompanionBatchAck publish(const wire::CompanionPublishBatch& batch, std::string_view token) = 0;
  virtual void revokeDevice(std::string_view workspaceID, std::string_view deviceID, std::string_view token) = 0;
  virtual void logout(const CompanionSessionCredentials& session) = 0;
};

class CompanionPublisherSyncPreferenceClient {
 public:
  virtual ~CompanionPublisherSyncPreferenceClient() = default;

  // Reads the workspace's interval without one, writes it with one.
  virtual wire::CompanionSyncPreference syncPreference(std::string_view workspaceID, std::string_view token,
                                                       std::optional<wire::CompanionSyncInterval> interval) = 0;
};

}  // namespace marlowick
