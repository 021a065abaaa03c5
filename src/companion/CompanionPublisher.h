#pragma once

// Everything the companion publisher does goes through one publisher: publish
// cycles, sign-in and workspace creation, devices, pairing tokens and the
// sync interval. It keeps no copy of its files: every operation loads the
// settings, the outbox, the secret store and the plan store when it needs
// them. Operations may run on several threads at once, as an actor's
// operations interleave at their suspension points; its own few fields are
// guarded.
//
// Lock order, so that no two processes or threads wait for each other: the
// publish-cycle lock (CompanionOutboxStore::lock) comes first, and a cycle
// takes the store's lock under it for each store read. The settings lock is
// held only around one change in memory and nothing is taken under it; the
// store never calls the companion; the publisher's own mutex is never held
// while a file lock is taken.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "companion/CompanionCredentialStore.h"
#include "companion/CompanionOutboxStore.h"
#include "companion/CompanionPairingService.h"
#include "companion/CompanionPairingTokenService.h"
#include "companion/CompanionPublishReport.h"
#include "companion/CompanionPublisherSettings.h"
#include "companion/CompanionPublisherStatus.h"
#include "companion/CompanionRelayClient.h"
#include "companion/CompanionSettingsStore.h"
#include "core/store/QuorinStore.h"
#include "wire/CompanionSyncPreference.h"

namespace marlowick {

class CompanionPublisher : public CompanionPairingService, public CompanionPairingTokenService {
 public:
  // Builds a relay client for the relay URL text of the settings, or throws.
  using ClientFactory = std::function<std::shared_ptr<CompanionRelayClient>(const std::string& relayBaseURL)>;

  // The clock, the randomness and the log, replaceable for tests. Each must
  // be safe to call from any thread.
  struct Functions {
    std::function<Timestamp()> now;
    std::function<double(double)> jitter;  // a draw from [0, x]
    std::function<std::string(std::int64_t sequence)> makeEventID;
    std::function<std::string()> makeBatchID;
    std::function<std::string()> makeResyncID;
    std::function<void(std::string_view message)> logError;

    // The system clock, a uniform draw, "ev_"/"b_"/"rs_" with a random
    // suffix, and the companion log.
    static Functions defaults();
  };

  static constexpr double backoffBaseSeconds = 2;
  static constexpr double backoffCapSeconds = 300;

  struct QueueState {
    bool enabled = false;
    std::int64_t pendingEvents = 0;
    bool needsResync = false;
    bool operator==(const QueueState&) const = default;
  };

  CompanionPublisher(QuorinStore& store, std::shared_ptr<CompanionSettingsStore> settingsStore,
                     std::shared_ptr<CompanionOutboxStore> outboxStore,
                     std::shared_ptr<CompanionCredentialStore> credentials, ClientFactory makeClient,
                     Functions functions = Functions::defaults());
  // The two files beside the store file, the default outbox limits.
  CompanionPublisher(QuorinStore& store, std::shared_ptr<CompanionCredentialStore> credentials,
                     ClientFactory makeClient = defaultClientFactory());

  // A CompanionURLSessionRelayClient on the shared HTTP session.
  static ClientFactory defaultClientFactory();
  // 32 lowercase hexadecimal digits of a fresh random UUID.
  static std::string randomSuffix();

  // --- Status and settings ---
  CompanionPublisherStatus status() override;
  QueueState queueState();
  CompanionPublisherSettings settings();
  CompanionPublisherSettings settingsStoreUpdate(const std::function<void(CompanionPublisherSettings&)>& change);
  std::shared_ptr<CompanionRelayClient> client(const std::string& relayBaseURL) const;
  // A fresh outbox that asks for a full resync.
  void resetForNewPublisher();
  // Clears a pause and asks for a full resync; writes nothing when not paused.
  void resume();

  // --- Publishing ---
  // One publish cycle. Relay failures become the report's outcome and are
  // recorded in the outbox; file, secret-store and plan-store failures throw.
  CompanionPublishReport publishOnce();
  // Seconds to wait before attempt `attempt`: exponential from 2 to 300 with
  // full jitter, at least `retryAfter` and never above 300.
  double backoffDelay(std::int64_t attempt, std::optional<double> retryAfter) const;

  // --- Sign-in and workspace bootstrap ---
  wire::CompanionEmailStartResponse startSignIn(const std::string& email);
  wire::CompanionEmailVerifyResponse verifySignIn(const std::string& code,
                                                  const std::optional<std::string>& challengeID = std::nullopt);
  // The answer carries the new publisher token, which is also stored; never
  // show it.
  wire::CompanionWorkspaceCreateResponse createWorkspace(const std::string& name, bool replacePublisher);
  void signOut();

  // --- Devices, pairing tokens and the sync interval ---
  std::vector<wire::CompanionPendingDevice> pendingDevices() override;
  wire::CompanionDeviceApproveResponse approveDevice(const std::string& deviceID) override;
  void revokeDevice(const std::string& deviceID) override;
  wire::CompanionPairingTokenResponse mintPairingToken() override;
  wire::CompanionPairingTokenInvalidateResponse invalidatePairingTokens() override;
  // The last interval the relay confirmed; five minutes until then.
  wire::CompanionSyncInterval syncInterval() const;
  // Reads the interval without one, sets it with one. While a write waits,
  // every call returns the cached interval without asking the relay.
  wire::CompanionSyncInterval syncPreference(std::optional<wire::CompanionSyncInterval> interval);

 private:
  // The two files of the store that `files` names.
  CompanionPublisher(QuorinStore& store, const StoreFiles& files, std::shared_ptr<CompanionCredentialStore> credentials,
                     ClientFactory makeClient);

  struct PublisherSession {
    std::shared_ptr<CompanionRelayClient> client;
    std::string token;
    CompanionPublisherSettings settings;
  };
  struct Cycle;

  // A relay client for the settings' relay, and that relay's origin.
  struct BootstrapClient {
    std::shared_ptr<CompanionRelayClient> client;
    std::string origin;
  };

  PublisherSession publisherSession();
  // Why the publisher token must not go to the relay the settings name;
  // nothing when it may, or when the client refuses that relay's URL anyway.
  static std::optional<std::string> tokenRefusal(const CompanionIssuedSecret<std::string>& token,
                                                 const CompanionPublisherSettings& settings);
  BootstrapClient bootstrapClient();
  void logSkippedPlans(const std::vector<CompanionSkippedPlan>& skipped);
  CompanionPublishReport send(Cycle& cycle);
  CompanionPublishReport acknowledged(Cycle& cycle, const wire::CompanionPublishBatch& batch,
                                      const wire::CompanionBatchAck& ack);
  CompanionPublishReport failed(Cycle& cycle, const CompanionRelayError& error);
  CompanionPublishReport backOff(Cycle& cycle, const CompanionRelayError& error);

  QuorinStore& store_;
  std::shared_ptr<CompanionSettingsStore> settingsStore_;
  std::shared_ptr<CompanionOutboxStore> outboxStore_;
  std::shared_ptr<CompanionCredentialStore> credentials_;
  ClientFactory makeClient_;
  Functions functions_;

  mutable std::mutex mutex_;  // guards the fields below
  std::vector<CompanionSkippedPlan> loggedSkips_;
  bool writingSyncPreference_ = false;
  std::int64_t syncPreferenceGeneration_ = 0;
  wire::CompanionSyncInterval syncInterval_ = wire::CompanionSyncInterval::five;
};

}  // namespace marlowick
