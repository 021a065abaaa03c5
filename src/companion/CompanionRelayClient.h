#pragma once

// What the publisher needs of the relay. Each operation is one request; a
// failure is a CompanionRelayError. Nothing here retries or waits.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/CompanionCredentialStore.h"
#include "companion/CompanionRelayError.h"
#include "wire/CompanionAuthModels.h"
#include "wire/CompanionBatchAck.h"
#include "wire/CompanionDeviceModels.h"
#include "wire/CompanionPairingToken.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionSyncPreference.h"

namespace marlowick {

// The answer to an e-mail code, with the web session the relay set.
struct CompanionSignInResult {
  wire::CompanionEmailVerifyResponse response;
  std::optional<std::string> sessionCookie;  // "__Secure-mw_session=<value>"
  std::optional<std::string> csrfToken;

  bool operator==(const CompanionSignInResult&) const = default;

  // Present only when both halves are.
  std::optional<CompanionSessionCredentials> session() const;
};

class CompanionRelayClient {
 public:
  virtual ~CompanionRelayClient() = default;

  virtual wire::CompanionBatchAck publish(const wire::CompanionPublishBatch& batch, std::string_view token) = 0;
  virtual std::vector<wire::CompanionPendingDevice> pendingDevices(std::string_view token) = 0;
  virtual wire::CompanionDeviceApproveResponse approveDevice(std::string_view deviceID, std::string_view token) = 0;
  virtual void revokeDevice(std::string_view workspaceID, std::string_view deviceID, std::string_view token) = 0;
  virtual wire::CompanionPairingTokenResponse mintPairingToken(std::string_view token) = 0;
  virtual wire::CompanionPairingTokenInvalidateResponse invalidatePairingTokens(std::string_view token) = 0;
  virtual wire::CompanionEmailStartResponse startEmailSignIn(std::string_view email) = 0;
  virtual CompanionSignInResult verifyEmailCode(std::string_view challengeID, std::string_view code) = 0;
  virtual wire::CompanionWorkspaceCreateResponse createWorkspace(
      std::string_view name, bool replacePublisher, const std::optional<CompanionSessionCredentials>& session) = 0;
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
