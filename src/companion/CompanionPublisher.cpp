/*
 * Implements the publisher's operations outside the publish cycle: its default functions and relay
 * clients, status and queue reports, outbox resets, and the relay calls for devices, pairing
 * tokens, the sync interval, sign-in and workspace creation. Each operation loads settings, outbox
 * and secrets afresh. Device, pairing-token and sync-interval calls go through publisherSession,
 * which checks that sync is enabled and paired and that the issued publisher token may go to the
 * configured relay's origin. Sign-in calls go through bootstrapClient, and every stored secret
 * they send is first checked against the origin it was stored for. The sync-interval cache and the
 * last logged skips live behind mutex_, which is never held during a relay call or a file lock.
 */
#include "companion/CompanionPublisher.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "companion/CompanionLog.h"
#include "companion/CompanionProjection.h"
#include "companion/CompanionRelayURL.h"
#include "companion/CompanionURLSessionRelayClient.h"
#include "core/store/StoreFiles.h"
#include "core/views/ActiveWork.h"
#include "platform/Crypto.h"
#include "wire/CompanionPattern.h"

namespace marlowick {

namespace {

// A std::set iterates in ascending order, so the copy is sorted and has no duplicates.
std::vector<std::string> sorted(const std::set<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

CompanionPublisher::Functions CompanionPublisher::Functions::defaults() {
  Functions functions;
  functions.now = [] { return timestamp::now(); };
  // nextafter moves x up by one representable double, so the half-open distribution [0, next) can
  // return x itself.
  functions.jitter = [](double x) {
    // Each thread gets its own engine, seeded once, so calls from several threads share no
    // generator state and need no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The upper bound is part of the range.
    return std::uniform_real_distribution<double>(0, std::nextafter(x, HUGE_VAL))(engine);
  };
  // The sequence number is ignored; event IDs are random only.
  functions.makeEventID = [](std::int64_t) { return "ev_" + randomSuffix(); };
  functions.makeBatchID = [] { return "b_" + randomSuffix(); };
  functions.makeResyncID = [] { return "rs_" + randomSuffix(); };
  functions.logError = [](std::string_view message) { CompanionLog::error(message); };
  return functions;
}

// store_ keeps a reference, so the QuorinStore must outlive the publisher; the other stores are
// shared.
CompanionPublisher::CompanionPublisher(QuorinStore& store, std::shared_ptr<CompanionSettingsStore> settingsStore,
                                       std::shared_ptr<CompanionOutboxStore> outboxStore,
                                       std::shared_ptr<CompanionCredentialStore> credentials, ClientFactory makeClient,
                                       Functions functions)
    : store_(store),
      settingsStore_(std::move(settingsStore)),
      outboxStore_(std::move(outboxStore)),
      credentials_(std::move(credentials)),
      makeClient_(std::move(makeClient)),
      functions_(std::move(functions)) {}

// Derives the settings and outbox file paths from the store's URL and uses the default functions.
CompanionPublisher::CompanionPublisher(QuorinStore& store, std::shared_ptr<CompanionCredentialStore> credentials,
                                       ClientFactory makeClient)
    : CompanionPublisher(store, StoreFiles(store.url()), std::move(credentials), std::move(makeClient)) {}

CompanionPublisher::CompanionPublisher(QuorinStore& store, const StoreFiles& files,
                                       std::shared_ptr<CompanionCredentialStore> credentials, ClientFactory makeClient)
    : CompanionPublisher(store, std::make_shared<CompanionSettingsStore>(files.companionSettings()),
                         std::make_shared<CompanionOutboxStore>(files.companionOutbox()), std::move(credentials),
                         std::move(makeClient)) {}

// Each call makes a new client for the given URL; a URL the client rejects throws from here.
CompanionPublisher::ClientFactory CompanionPublisher::defaultClientFactory() {
  return [](const std::string& relayBaseURL) -> std::shared_ptr<CompanionRelayClient> {
    return std::make_shared<CompanionURLSessionRelayClient>(relayBaseURL, HttpSession::shared());
  };
}

std::string CompanionPublisher::randomSuffix() { return crypto::newUUIDHex(); }

// The clock is read twice, once for active plans and once for skipped plans, so the two may see
// slightly different times.
CompanionPublisherStatus CompanionPublisher::status() {
  CompanionPublisherSettings settings = settingsStore_->load();
  CompanionOutboxState state = outboxStore_->load();
  // A disabled publisher reports no token without touching the secret store.
  bool hasToken = false;
  if (settings.enabled) {
    try {
      hasToken = credentials_->publisherToken().has_value();
    } catch (const std::exception&) {
      // A secret store that cannot be read holds no usable token.
    }
  }
  // One snapshot feeds both the active and the skipped plans, so both describe the same store
  // version.
  StoreSnapshot snapshot = store_.read();
  std::set<std::string> active = ActiveWork::planIDs(snapshot, functions_.now());
  auto skipped = CompanionProjection::skippedPlans(snapshot, settings.sharing, functions_.now());

  CompanionPublisherStatus status;
  status.enabled = settings.enabled;
  status.relayBaseURL = settings.relayBaseURL;
  status.workspaceID = settings.workspaceID;
  status.publisherID = settings.publisherID;
  status.hasPublisherToken = hasToken;
  status.sharedPlanIDs = sorted(settings.sharing.sharedPlanIDs);
  status.activePlanIDs = sorted(active);
  status.evidenceSummaryPlanIDs = sorted(settings.sharing.evidenceSummaryPlanIDs);
  status.includesAskText = settings.sharing.includesAskText;
  status.pendingEvents = static_cast<std::int64_t>(state.pending.size());
  status.acknowledgedThroughSequence = state.acknowledgedThroughSequence;
  status.nextSequence = state.nextSequence;
  status.needsResync = state.needsResync;
  status.pausedReason = state.pausedReason;
  status.nextAttemptAt = state.nextAttemptAt;
  status.lastAcceptedAt = state.lastAcceptedAt;
  status.lastError = state.lastError;
  status.skippedPlans = std::move(skipped);
  return status;
}

// Reads only the settings and outbox, not the secret or plan stores, so it is cheap enough to run
// on every service tick.
CompanionPublisher::QueueState CompanionPublisher::queueState() {
  CompanionPublisherSettings settings = settingsStore_->load();
  CompanionOutboxState state = outboxStore_->load();
  return {settings.enabled, static_cast<std::int64_t>(state.pending.size()), state.needsResync};
}

CompanionPublisherSettings CompanionPublisher::settings() { return settingsStore_->load(); }

CompanionPublisherSettings CompanionPublisher::settingsStoreUpdate(
    const std::function<void(CompanionPublisherSettings&)>& change) {
  return settingsStore_->update(change);
}

std::shared_ptr<CompanionRelayClient> CompanionPublisher::client(const std::string& relayBaseURL) const {
  return makeClient_(relayBaseURL);
}

// Pending events, sequences, pause and errors are all dropped; only the outbox store's limits
// carry over.
void CompanionPublisher::resetForNewPublisher() {
  CompanionOutboxState fresh;
  fresh.limits = outboxStore_->limits();
  fresh.needsResync = true;
  // The lock is a temporary, so it is held until the save finishes.
  outboxStore_->save(outboxStore_->lock(), fresh);
}

// The unlocked load lets the common unpaused case skip the lock; the reload under the lock catches
// another process resuming first.
void CompanionPublisher::resume() {
  // Not paused: nothing to wait for, and nothing is written.
  if (!outboxStore_->load().pausedReason) return;
  files::LockedFile held = outboxStore_->lock();
  CompanionOutboxState state = outboxStore_->load(held);
  if (!state.pausedReason) return;
  state.pausedReason.reset();
  state.lastError.reset();
  // A zero attempt restarts the backoff from its base delay.
  state.attempt = 0;
  state.nextAttemptAt.reset();
  state.needsResync = true;
  outboxStore_->save(held, state);
}

// --- Devices, pairing tokens and the sync interval --------------------------

CompanionPublisher::PublisherSession CompanionPublisher::publisherSession() {
  // Checks run in order, and each failure throws a misconfigured error with its own message before
  // any client is made.
  CompanionPublisherSettings settings = settingsStore_->load();
  if (!settings.enabled) throw CompanionRelayError::misconfigured("companion sync is disabled");
  if (!settings.isPaired()) throw CompanionRelayError::misconfigured("pair this Mac with a relay workspace first");
  auto token = credentials_->issuedPublisherToken();
  if (!token) throw CompanionRelayError::misconfigured("no publisher token in the Keychain");
  // The issued token records the origin it was stored for; a token bound elsewhere is never sent.
  if (auto refusal = tokenRefusal(*token, settings)) throw CompanionRelayError::misconfigured(*refusal);
  auto client = makeClient_(*settings.relayBaseURL);
  // The returned settings are the same ones the checks passed on.
  return {std::move(client), std::move(token->secret), std::move(settings)};
}

std::optional<std::string> CompanionPublisher::tokenRefusal(const CompanionIssuedSecret<std::string>& token,
                                                            const CompanionPublisherSettings& settings) {
  std::string origin;
  try {
    // An absent relay URL is parsed as empty text.
    origin = CompanionRelayURL::parse(settings.relayBaseURL.value_or("")).origin;
  } catch (const CompanionRelayError&) {
    return std::nullopt;  // no client is made for it, so the token goes nowhere
  }
  return token.refusalFor(origin);
}

std::vector<wire::CompanionPendingDevice> CompanionPublisher::pendingDevices() {
  auto session = publisherSession();
  return session.client->pendingDevices(session.token);
}

wire::CompanionDeviceApproveResponse CompanionPublisher::approveDevice(const std::string& deviceID) {
  auto session = publisherSession();
  return session.client->approveDevice(deviceID, session.token);
}

void CompanionPublisher::revokeDevice(const std::string& deviceID) {
  // One load serves both the check and the workspace ID, so the two agree.
  auto session = publisherSession();
  session.client->revokeDevice(*session.settings.workspaceID, deviceID, session.token);
}

wire::CompanionPairingTokenResponse CompanionPublisher::mintPairingToken() {
  auto session = publisherSession();
  return session.client->mintPairingToken(session.token);
}

wire::CompanionPairingTokenInvalidateResponse CompanionPublisher::invalidatePairingTokens() {
  auto session = publisherSession();
  return session.client->invalidatePairingTokens(session.token);
}

// Returns the cache only; no relay call is made.
wire::CompanionSyncInterval CompanionPublisher::syncInterval() const {
  std::lock_guard guard(mutex_);
  return syncInterval_;
}

wire::CompanionSyncInterval CompanionPublisher::syncPreference(std::optional<wire::CompanionSyncInterval> interval) {
  std::int64_t generation;
  {
    std::lock_guard guard(mutex_);
    // While a write waits, reads and writes alike get the cache and never reach the relay.
    if (writingSyncPreference_) return syncInterval_;
    if (interval) writingSyncPreference_ = true;
    // Every call takes a new generation, and only the most recently started call's reply is kept:
    // if a read takes 1 and a write then takes 2, the read's late reply finds 2 and is dropped.
    generation = ++syncPreferenceGeneration_;
  }
  // Clears the write flag even when the session check or the relay call throws, so a failure
  // cannot block later calls. It is destroyed after the guard taken at the end, so its own lock on
  // the non-recursive mutex_ cannot deadlock.
  struct ClearWriting {
    CompanionPublisher* publisher;
    bool writing;
    ~ClearWriting() {
      if (!writing) return;
      std::lock_guard guard(publisher->mutex_);
      publisher->writingSyncPreference_ = false;
    }
  } clearWriting{this, interval.has_value()};

  // Loaded apart from the session's settings and compared with a second load after the reply, to
  // notice a relay or workspace change during the call.
  CompanionPublisherSettings requested = settingsStore_->load();
  auto session = publisherSession();
  // Only clients that also offer the sync-preference interface can read or set the interval.
  auto* preferences = dynamic_cast<CompanionPublisherSyncPreferenceClient*>(session.client.get());
  if (!preferences || !requested.workspaceID) throw CompanionRelayError::misconfigured("sync interval is unavailable");
  wire::CompanionSyncPreference reply = preferences->syncPreference(*requested.workspaceID, session.token, interval);
  CompanionPublisherSettings after = settingsStore_->load();

  std::lock_guard guard(mutex_);
  // A reply to an older request, or about a workspace or relay no longer
  // configured, is dropped.
  if (syncPreferenceGeneration_ == generation && after.workspaceID == requested.workspaceID &&
      after.relayBaseURL == requested.relayBaseURL) {
    syncInterval_ = reply.intervalMinutes;
  }
  // This is the reply only when it was kept; otherwise it is the earlier cached value.
  return syncInterval_;
}

// --- Sign-in and workspace bootstrap ------------------------------------------

CompanionPublisher::BootstrapClient CompanionPublisher::bootstrapClient() {
  // Requires only a non-empty relay URL, not enabled or paired settings.
  CompanionPublisherSettings settings = settingsStore_->load();
  if (!settings.relayBaseURL || settings.relayBaseURL->empty()) {
    throw CompanionRelayError::misconfigured("set a relay URL first: companion enable --relay <url>");
  }
  auto client = makeClient_(*settings.relayBaseURL);
  // The client is made before the URL is parsed for its origin; either step may throw.
  return {std::move(client), CompanionRelayURL::parse(*settings.relayBaseURL).origin};
}

wire::CompanionEmailStartResponse CompanionPublisher::startSignIn(const std::string& email) {
  auto relay = bootstrapClient();
  auto started = relay.client->startEmailSignIn(email);
  // The challenge is bound to this relay's origin, so verifySignIn only sends it back to the same
  // relay.
  credentials_->storeSignInChallenge(started.challengeID, relay.origin);
  return started;
}

wire::CompanionEmailVerifyResponse CompanionPublisher::verifySignIn(const std::string& code,
                                                                    const std::optional<std::string>& challengeID) {
  auto relay = bootstrapClient();
  // A challenge ID given here is the person's own; a stored one goes only to
  // the relay that gave it.
  std::optional<std::string> challenge = challengeID;
  if (!challenge) {
    auto stored = credentials_->issuedSignInChallenge();
    if (!stored) throw CompanionRelayError::misconfigured("no sign-in challenge; run companion sign-in first");
    if (auto refusal = stored->refusalFor(relay.origin)) throw CompanionRelayError::misconfigured(*refusal);
    challenge = std::move(stored->secret);
  }
  // The challenge reaches the relay only after any stored one has passed the origin check.
  CompanionSignInResult result = relay.client->verifyEmailCode(*challenge, code);
  auto session = result.session();
  // The session needs both the cookie and the CSRF token; without them the code is spent but no
  // session is stored.
  if (!session) {
    throw CompanionRelayError::malformedResponse(
        "the relay accepted the code but returned no session cookie and X-MW-CSRF token, so no workspace can be "
        "created");
  }
  // The session is stored before the challenge is removed, so a failed store leaves the challenge
  // for another try.
  credentials_->storeBootstrapSession(*session, relay.origin);
  credentials_->removeSignInChallenge();
  return result.response;
}

wire::CompanionWorkspaceCreateResponse CompanionPublisher::createWorkspace(const std::string& name,
                                                                           bool replacePublisher) {
  auto relay = bootstrapClient();
  auto session = credentials_->issuedBootstrapSession();
  if (!session) {
    throw CompanionRelayError::misconfigured(
        "no verified sign-in session; run companion sign-in --email <address> then companion verify --code <code>");
  }
  // The bootstrap session is sent only to the origin it was stored for.
  if (auto refusal = session->refusalFor(relay.origin)) throw CompanionRelayError::misconfigured(*refusal);
  auto created = relay.client->createWorkspace(name, replacePublisher, session->secret);
  // The token is stored before the settings name the new workspace.
  credentials_->storePublisherToken(created.publisherToken, relay.origin);
  // The settings name the new workspace and publisher only after the token that serves them is
  // stored.
  settingsStore_->update([&](CompanionPublisherSettings& settings) {
    settings.workspaceID = created.workspaceID;
    settings.publisherID = created.publisherID;
  });
  // The old workspace's queued events and sequences must not reach the new one, so the outbox
  // starts fresh and asks for a full resync.
  resetForNewPublisher();
  // Cleared last, so a failure in any earlier step leaves the session for a retry.
  credentials_->clearBootstrapSession();
  return created;
}

// The local session is forgotten on every path; errors from the relay or the client setup are
// rethrown after forgetting.
void CompanionPublisher::signOut() {
  auto session = credentials_->issuedBootstrapSession();
  auto forget = [&] {
    try {
      credentials_->clearBootstrapSession();
    } catch (const std::exception&) {
      // Forgetting is best effort; the relay call's outcome is what counts.
    }
  };
  if (!session) {
    forget();
    return;
  }
  try {
    auto relay = bootstrapClient();
    if (auto refusal = session->refusalFor(relay.origin)) throw CompanionRelayError::misconfigured(*refusal);
    relay.client->logout(session->secret);
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

// --- Skipped plans ------------------------------------------------------------

void CompanionPublisher::logSkippedPlans(const std::vector<CompanionSkippedPlan>& skipped) {
  {
    // Logs only when the skipped list differs from the one last logged, so a steady list is logged
    // once across cycles.
    std::lock_guard guard(mutex_);
    if (skipped == loggedSkips_) return;
    // An empty list is remembered too, so plans skipped again later are logged anew.
    loggedSkips_ = skipped;
  }
  // Logging runs outside the lock, so a slow log cannot block other callers of mutex_.
  for (const auto& plan : skipped) {
    functions_.logError(plan.sentence());
  }
}

}  // namespace marlowick
