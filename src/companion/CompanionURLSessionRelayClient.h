/*
 * Declares a relay client that serves both CompanionRelayClient and
 * CompanionPublisherSyncPreferenceClient over an HttpSession, holding only the API base URL, the
 * origin derived from the relay URL and a non-owning session pointer. The private helpers split a
 * call into steps: build a request for a method, path and credentials, attach an encoded body,
 * send it, then decode the response as the expected type with the request at hand. Nothing changes
 * after construction, so one instance can serve many threads.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/CompanionRelayClient.h"
#include "companion/CompanionRelayURL.h"
#include "companion/HttpSession.h"

namespace marlowick {

// The relay client over the HTTP layer. Immutable; usable from any thread.
class CompanionURLSessionRelayClient : public CompanionRelayClient, public CompanionPublisherSyncPreferenceClient {
 public:
  // The same value as CompanionRelayURL's prefix, reachable through the client's type.
  static constexpr std::string_view apiPathPrefix = CompanionRelayURL::apiPathPrefix;

  // Refuses what CompanionRelayURL::parse refuses. The session must outlive
  // the client.
  explicit CompanionURLSessionRelayClient(std::string_view relayBaseURL,
                                          const HttpSession& session = HttpSession::shared());

  // The relay URL with the API prefix, without a trailing slash.
  const std::string& baseURL() const { return baseURL_; }
  // Scheme, host and port, as sent in "Origin".
  const std::string& origin() const { return origin_; }

  wire::CompanionBatchAck publish(const wire::CompanionPublishBatch& batch, std::string_view token) override;
  std::vector<wire::CompanionPendingDevice> pendingDevices(std::string_view token) override;
  wire::CompanionDeviceApproveResponse approveDevice(std::string_view deviceID, std::string_view token) override;
  void revokeDevice(std::string_view workspaceID, std::string_view deviceID, std::string_view token) override;
  wire::CompanionPairingTokenResponse mintPairingToken(std::string_view token) override;
  wire::CompanionPairingTokenInvalidateResponse invalidatePairingTokens(std::string_view token) override;
  wire::CompanionEmailStartResponse startEmailSignIn(std::string_view email) override;
  CompanionSignInResult verifyEmailCode(std::string_view challengeID, std::string_view code) override;
  wire::CompanionWorkspaceCreateResponse createWorkspace(
      std::string_view name, bool replacePublisher, const std::optional<CompanionSessionCredentials>& session) override;
  void logout(const CompanionSessionCredentials& session) override;
  wire::CompanionSyncPreference syncPreference(std::string_view workspaceID, std::string_view token,
                                               std::optional<wire::CompanionSyncInterval> interval) override;

 private:
  // At most the caller's data is referred to here: the token is a view and the session a raw
  // pointer, so both must outlive the request being built; either may be absent.
  struct Credentials {
    std::optional<std::string_view> token;
    const CompanionSessionCredentials* session = nullptr;
  };

  HttpRequest makeRequest(std::string_view method, std::string_view path, Credentials credentials) const;
  template <class T>
  void setBody(HttpRequest& request, const T& message) const;
  HttpResponse send(const HttpRequest& request) const;
  template <class T>
  T decodeAnswer(const HttpResponse& response, const HttpRequest& request) const;

  std::string baseURL_;
  std::string origin_;
  // Not owned; defaults to HttpSession::shared(), and a caller passing its own must keep it alive
  // as long as the client.
  const HttpSession* session_;
};

}  // namespace marlowick
