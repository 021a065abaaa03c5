/*
 * Exercises CompanionPublisher against the fake relay and stores of the PublisherTest fixture. It
 * covers status and queue state, resume and reset of the outbox, generated IDs, and the sign-in
 * flow that turns a bootstrap session into a publisher token. It also checks the refusals that
 * leave secrets untouched, that no secret leaks into outputs, logs or files, and that device and
 * pairing calls are guarded. The last test uses a relay client that blocks on demand, to show how
 * concurrent sync-preference calls share one cached interval and drop a reply about a workspace
 * that has changed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "companion/CompanionRelayClient.h"
#include "companion/CompanionTesting.h"
#include "companion/PublisherTesting.h"
#include "platform/Files.h"
#include "wire/CompanionPattern.h"

namespace marlowick::companiontest {
namespace {

using Key = CompanionCredentialKey;

TEST_F(PublisherTest, StatusWithoutSettingsStillListsTheActivePlans) {
  addActivePlan("p2");
  addActivePlan("p1");
  credentials_->setSecret("mwp_x", Key::publisherToken);
  // Plans were added as p2 then p1, yet the status lists p1 then p2, so the active plan IDs come
  // back sorted.
  auto status = publisher().status();
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.relayBaseURL);
  EXPECT_FALSE(status.hasPublisherToken);  // the secret store is not read when disabled
  EXPECT_TRUE(status.includesAskText);
  EXPECT_EQ(status.nextSequence, 1);
  EXPECT_EQ(status.activePlanIDs, (std::vector<std::string>{"p1", "p2"}));

  pair();
  settingsStore_->update([](CompanionPublisherSettings& s) {
    s.setEvidenceSummaries(true, "zeta");
    s.setEvidenceSummaries(true, "alpha");
  });
  status = publisher().status();
  EXPECT_TRUE(status.hasPublisherToken);
  // Summaries were enabled for zeta before alpha; the status reports them sorted as well.
  EXPECT_EQ(status.evidenceSummaryPlanIDs, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(publisher().queueState(), (CompanionPublisher::QueueState{true, 0, false}));
}

TEST_F(PublisherTest, ResumeWritesOnlyWhenPausedAndResetStartsOver) {
  CompanionOutboxState state;
  state.nextAttemptAt = now();
  state.lastError = "Relay unreachable: x";
  outboxStore_->save(outboxStore_->lock(), state);
  auto before = files::readFile(outboxStore_->url());
  // Setting the outbox's modification time to the epoch lets the next check show that resume wrote
  // nothing. That is the expected result because this state has an error and a next attempt but no
  // pausedReason.
  std::filesystem::last_write_time(outboxStore_->url(), std::filesystem::file_time_type{});
  publisher().resume();
  EXPECT_EQ(std::filesystem::last_write_time(outboxStore_->url()), std::filesystem::file_time_type{});

  // This time the state is paused. Resume must clear the pause, the error and the retry time, and
  // mark the outbox for resync.
  state.pending = {upsertOf("local:a", 7)};
  state.nextSequence = 8;
  state.pausedReason = CompanionPublisherPause::publisherRevoked;
  outboxStore_->save(outboxStore_->lock(), state);
  publisher().resume();
  auto resumed = outbox();
  EXPECT_FALSE(resumed.pausedReason);
  EXPECT_FALSE(resumed.lastError);
  EXPECT_FALSE(resumed.nextAttemptAt);
  EXPECT_TRUE(resumed.needsResync);

  // A new publisher starts numbering again at 1 and drops pending events, while the outbox still
  // asks for a resync.
  publisher().resetForNewPublisher();
  auto fresh = outbox();
  EXPECT_EQ(fresh.nextSequence, 1);
  EXPECT_TRUE(fresh.pending.empty());
  EXPECT_TRUE(fresh.needsResync);
}

TEST_F(PublisherTest, DefaultIDsAreFreshRandomSuffixes) {
  auto defaults = CompanionPublisher::Functions::defaults();
  // Two calls with the same argument must give different IDs, so the suffix is random rather than
  // derived from the number.
  std::string first = defaults.makeEventID(5);
  std::string second = defaults.makeEventID(5);
  EXPECT_NE(first, second);
  EXPECT_TRUE(wire::CompanionPattern::matches(first, "^ev_[0-9a-f]{32}$")) << first;
  EXPECT_TRUE(wire::CompanionPattern::matches(defaults.makeBatchID(), "^b_[0-9a-f]{32}$"));
  EXPECT_TRUE(wire::CompanionPattern::matches(defaults.makeResyncID(), "^rs_[0-9a-f]{32}$"));
}

TEST_F(PublisherTest, SignInToWorkspaceStoresAndRemovesTheRightSecrets) {
  settingsStore_->update([&](CompanionPublisherSettings& s) { s.relayBaseURL = relay_.url(); });
  // Starting sign-in keeps the challenge ID as a secret, so verify can be called with the code
  // alone.
  auto started = publisher().startSignIn("person@example.com");
  EXPECT_EQ(credentials_->secret(Key::signInChallenge), started.challengeID);

  // Verifying uses the stored challenge, stores the session cookie and CSRF pair the relay issued,
  // and then forgets the challenge.
  auto verified = publisher().verifySignIn(std::string(FakeRelay::signInCode));
  EXPECT_EQ(verified.accountID, "acc_fake");
  auto issued = relay_.issuedSession();
  ASSERT_TRUE(issued);
  EXPECT_EQ(credentials_->bootstrapSession(), (CompanionSessionCredentials{issued->first, issued->second}));
  EXPECT_FALSE(credentials_->secret(Key::signInChallenge));

  // An outbox left over from an earlier publisher (nextSequence 9) shows that creating a workspace
  // resets numbering to 1 and asks for a resync.
  CompanionOutboxState old;
  old.nextSequence = 9;
  outboxStore_->save(outboxStore_->lock(), old);
  // Creating a workspace uses up the bootstrap session: the publisher token is stored and the
  // session is removed from the credential store.
  auto created = publisher().createWorkspace("Desk", false);
  EXPECT_EQ(credentials_->publisherToken(), created.publisherToken);
  EXPECT_FALSE(credentials_->bootstrapSession());
  EXPECT_FALSE(credentials_->secret(Key::bootstrapSession));
  auto settings = settingsStore_->load();
  EXPECT_EQ(settings.workspaceID, created.workspaceID);
  EXPECT_EQ(settings.publisherID, created.publisherID);
  EXPECT_FALSE(settings.enabled);  // publishing starts only when enabled
  EXPECT_TRUE(outbox().needsResync);
  EXPECT_EQ(outbox().nextSequence, 1);

  // With the session gone, a second workspace cannot be created, and the message tells the user
  // which commands to run again.
  EXPECT_EQ(failure([&] { publisher().createWorkspace("Desk", false); }),
            "Companion sync is not configured: no verified sign-in session; run companion sign-in --email <address> "
            "then companion verify --code <code>");

  // Sign-out logs the session out at the relay and forgets it here.
  publisher().startSignIn("person@example.com");
  // This time the challenge ID is passed explicitly instead of being read from the secret store.
  publisher().verifySignIn(std::string(FakeRelay::signInCode), std::string(FakeRelay::challengeID));
  // Sign-out removes only the bootstrap session; the publisher token from the workspace stays.
  publisher().signOut();
  EXPECT_FALSE(credentials_->bootstrapSession());
  EXPECT_EQ(relay_.requests("auth/logout").size(), 1u);
  EXPECT_FALSE(relay_.issuedSession());
  EXPECT_EQ(credentials_->publisherToken(), created.publisherToken);
  publisher().signOut();  // nothing stored: no request
  EXPECT_EQ(relay_.requests("auth/logout").size(), 1u);
}

TEST_F(PublisherTest, SignInRefusalsLeaveTheSecretsAsTheyWere) {
  // Without a relay URL, every sign-in step fails with the same message before any request is
  // sent.
  const std::string noRelay = "Companion sync is not configured: set a relay URL first: companion enable --relay <url>";
  EXPECT_EQ(failure([&] { publisher().startSignIn("a@b.co"); }), noRelay);
  EXPECT_EQ(failure([&] { publisher().verifySignIn("ABCD-EFGH"); }), noRelay);
  EXPECT_EQ(failure([&] { publisher().createWorkspace("Desk", false); }), noRelay);
  // A session is stored under the relay's origin, although no relay URL is configured.
  credentials_->storeBootstrapSession({"__Secure-mw_session=s", "c"}, relay_.origin());
  EXPECT_EQ(failure([&] { publisher().signOut(); }), noRelay);
  // Even though sign-out is refused for lack of a relay URL, the stored session is still
  // forgotten.
  EXPECT_FALSE(credentials_->bootstrapSession());

  settingsStore_->update([&](CompanionPublisherSettings& s) { s.relayBaseURL = relay_.url(); });
  EXPECT_EQ(failure([&] { publisher().verifySignIn("ABCD-EFGH"); }),
            "Companion sync is not configured: no sign-in challenge; run companion sign-in first");

  // The code accepted, but no CSRF token came back: nothing is stored.
  relay_.setVerifyAnswer({.csrfHeader = false, .csrfCookie = false, .sessionCookie = true});
  publisher().startSignIn("a@b.co");
  EXPECT_EQ(failure([&] { publisher().verifySignIn("ABCD-EFGH"); }),
            "Relay response could not be read: the relay accepted the code but returned no session cookie and "
            "X-MW-CSRF token, so no workspace can be created");
  // After a failed verify, no session is stored and the challenge is kept, so the user can retry
  // with the same code.
  EXPECT_FALSE(credentials_->secret(Key::bootstrapSession));
  EXPECT_EQ(credentials_->secret(Key::signInChallenge), std::string(FakeRelay::challengeID));

  // A token of the wrong shape from the relay: refused before anything changes.
  relay_.setVerifyAnswer({});
  // Verify now succeeds and stores a session, which the refused workspace creation below must
  // leave in place.
  publisher().verifySignIn("ABCD-EFGH");
  // The relay is scripted to return a publisher token too short for the expected form.
  relay_.setNextPublisherToken("mwp_short");
  auto settingsBefore = settingsStore_->load();
  EXPECT_TRUE(
      failure([&] { publisher().createWorkspace("Desk", true); }).starts_with("Relay response could not be read: "));
  // Settings, session and token are checked after the refusal: nothing was written.
  EXPECT_EQ(settingsStore_->load(), settingsBefore);
  EXPECT_TRUE(credentials_->bootstrapSession());
  EXPECT_FALSE(credentials_->publisherToken());

  // A relay that gave the session and is now unreachable: the session is
  // forgotten all the same.
  std::string gone;
  {
    // The relay lives only inside this block, so after it closes its URL points at nothing, while
    // the session stays stored under its origin.
    FakeRelay closed;
    gone = closed.url();
    credentials_->storeBootstrapSession(*credentials_->bootstrapSession(), closed.origin());
  }
  settingsStore_->update([&](CompanionPublisherSettings& s) { s.relayBaseURL = gone; });
  // Sign-out reports that the relay cannot be reached, yet it still drops the session below.
  EXPECT_TRUE(failure([&] { publisher().signOut(); }).starts_with("Relay unreachable: "));
  EXPECT_FALSE(credentials_->bootstrapSession());
}

TEST_F(PublisherTest, NoSecretReachesAnOutputALogLineOrAFile) {
  addActivePlan("p1");
  addActivePlan("not a wire id");
  settingsStore_->update([&](CompanionPublisherSettings& s) {
    s.enabled = true;
    s.relayBaseURL = relay_.url();
  });
  std::vector<std::string> outputs;
  // Each call's output is recorded as its CLI JSON, or as the error text if it throws, so both
  // kinds of output are searched for secrets.
  auto keep = [&](auto&& call) {
    try {
      outputs.push_back(json::encode(call(), json::JsonStyle::cli()));
    } catch (const std::exception& error) {
      outputs.push_back(error.what());
    }
  };
  keep([&] { return publisher().startSignIn("person@example.com"); });
  keep([&] { return publisher().verifySignIn(std::string(FakeRelay::signInCode)); });
  auto session = relay_.issuedSession();
  ASSERT_TRUE(session);
  std::string token;
  try {
    token = publisher().createWorkspace("Desk", false).publisherToken;
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  relay_.setAcceptedThroughSequence(4);
  // The relay echoes the publisher token inside a successful batch answer, then inside a 400 error
  // body. Neither echo may be copied into any output.
  relay_.script("POST", "publisher/batches", ScriptedAnswer::raw(200, R"({"cursor":")" + token + "\"}"));
  keep([&] { return publisher().publishOnce(); });
  advance(301);
  relay_.script("POST", "publisher/batches", ScriptedAnswer::raw(400, R"({"error":")" + token + "\"}"));
  keep([&] { return publisher().publishOnce(); });
  keep([&] { return publisher().status(); });
  // Resume clears any pause the refused batch left, so the publish that follows goes out again.
  publisher().resume();
  keep([&] { return publisher().publishOnce(); });
  keep([&] { return publisher().pendingDevices(); });
  keep([&] { return publisher().approveDevice("dev_phone"); });
  keep([&] { return publisher().mintPairingToken().tokenID; });
  keep([&] { return publisher().status(); });
  // The persisted files are searched too: settings, outbox and the plan store.
  for (const auto& path : {settingsStore_->url(), outboxStore_->url(), storePath()}) {
    outputs.push_back(files::readFile(path));
  }
  for (const auto& line : logLines()) outputs.push_back(line);

  ASSERT_FALSE(token.empty());
  // The secrets searched for are the publisher token, both halves of the issued session and the
  // sign-in code.
  for (const std::string& secret : {token, session->first, session->second, std::string(FakeRelay::signInCode)}) {
    for (const auto& output : outputs) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    // Nor a long piece of one.
    for (const auto& output : outputs) EXPECT_EQ(output.find(secret.substr(4, 20)), std::string::npos) << output;
  }
}

TEST_F(PublisherTest, DeviceAndPairingCallsNeedAnEnabledPairedPublisherWithItsToken) {
  const std::vector<std::function<void()>> calls = {
      [&] { publisher().pendingDevices(); },
      [&] { publisher().approveDevice("dev_1"); },
      [&] { publisher().revokeDevice("dev_1"); },
      [&] { publisher().mintPairingToken(); },
      [&] { publisher().invalidatePairingTokens(); },
      [&] { publisher().syncPreference(std::nullopt); },
      [&] { publisher().syncPreference(wire::CompanionSyncInterval::ten); },
  };
  const std::string prefix = "Companion sync is not configured: ";
  // The checks run in order: disabled, then a malformed workspace ID, then a missing token. Each
  // setup below gets past the earlier checks, so each call shows the next refusal.
  for (const auto& call : calls) EXPECT_EQ(failure(call), prefix + "companion sync is disabled");
  pair();
  // "ws_" with nothing after it is enough to count as unpaired.
  settingsStore_->update([](CompanionPublisherSettings& s) { s.workspaceID = "ws_"; });
  for (const auto& call : calls) EXPECT_EQ(failure(call), prefix + "pair this Mac with a relay workspace first");
  pair();
  credentials_->removeSecret(Key::publisherToken);
  for (const auto& call : calls) EXPECT_EQ(failure(call), prefix + "no publisher token in the Keychain");
  // None of these refusals reached the relay.
  EXPECT_TRUE(relay_.requests().empty());

  pair();
  // The device ID's form is checked locally before any request is made.
  EXPECT_EQ(failure([&] { publisher().approveDevice("phone"); }),
            prefix + "device ID \"phone\" is not a dev_ identifier");
  EXPECT_EQ(publisher().pendingDevices().size(), 1u);
  publisher().revokeDevice("dev_phone");
  EXPECT_EQ(relay_.requests("workspaces/ws_fake/devices/dev_phone").size(), 1u);
  EXPECT_EQ(publisher().mintPairingToken().workspaceID, "ws_fake");
  EXPECT_EQ(publisher().invalidatePairingTokens().invalidated, 1);
}

// The outside app pairs phones through the two service interfaces alone.
TEST_F(PublisherTest, ThePairingServicesAreThePublishersOwnOperations) {
  pair();
  // Both interfaces are references to the same publisher, so their calls go through the
  // publisher's own checks and token.
  CompanionPairingService& pairing = publisher();
  CompanionPairingTokenService& tokens = publisher();

  EXPECT_EQ(pairing.status(), publisher().status());
  EXPECT_TRUE(pairing.status().hasPublisherToken);
  auto pending = pairing.pendingDevices();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pairing.approveDevice(pending[0].deviceID).status, wire::CompanionDeviceStatus::active);
  pairing.revokeDevice(pending[0].deviceID);
  auto minted = tokens.mintPairingToken();
  EXPECT_EQ(minted.workspaceID, "ws_fake");
  tokens.mintPairingToken();
  EXPECT_EQ(tokens.invalidatePairingTokens().invalidated, 2);

  std::vector<std::string> calls;
  // Every request carried the publisher token as a bearer header, and the requests match the calls
  // one to one, in order.
  for (const auto& request : relay_.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer " + relay_.publisher().token);
    calls.push_back(request.method + " " + request.path);
  }
  const std::vector<std::string> expected = {
      "GET publisher/pending-devices",
      "POST publisher/devices/dev_phone/approve",
      "DELETE workspaces/ws_fake/devices/dev_phone",
      "POST publisher/pairing-tokens",
      "POST publisher/pairing-tokens",
      "DELETE publisher/pairing-tokens",
  };
  EXPECT_EQ(calls, expected);

  // A refused pairing token says why, and never what the token was.
  const std::string secret = "mwq_" + std::string(43, 'Z');
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"tokenID":"pt_1","token":")" + secret + R"(","workspaceID":"ws bad","expiresAt":"2030-01-01T00:00:00Z"})",
       "workspaceID does not match ^ws_[A-Za-z0-9_-]{1,64}$"},
      {R"({"tokenID":"pt_1","token":")" + secret + R"(Z","workspaceID":"ws_1","expiresAt":"2030-01-01T00:00:00Z"})",
       "token does not match ^mwq_[A-Za-z0-9_-]{43}$"},
  };
  // Each refusal names the field and its pattern, and the expected message contains no token
  // value.
  for (const auto& [body, problem] : refusals) {
    relay_.script("POST", "publisher/pairing-tokens", ScriptedAnswer::raw(200, body));
    EXPECT_EQ(failure([&] { tokens.mintPairingToken(); }),
              "Relay response could not be read: the answer to POST publisher/pairing-tokens has an invalid value at "
              "the top level: " +
                  problem);
  }
}

// A relay client whose sync-preference answers wait until the test lets them go.
class GatedPreferenceClient : public CompanionRelayClient, public CompanionPublisherSyncPreferenceClient {
 public:
  // Counts the call and wakes waiters, then blocks until a release is available and consumes it. A
  // read (no interval) answers thirty; a write echoes the interval it sent.
  wire::CompanionSyncPreference syncPreference(std::string_view, std::string_view,
                                               std::optional<wire::CompanionSyncInterval> interval) override {
    std::unique_lock lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return released > 0; });
    --released;
    return {interval.value_or(wire::CompanionSyncInterval::thirty)};
  }
  // Adds one permit, which lets exactly one blocked syncPreference return.
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  // Blocks until at least the given number of calls have reached the gate, so the test knows a
  // request is in flight.
  void waitForCalls(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls >= count; });
  }

  // The remaining relay calls throw, so any use of them during this test fails it.
  wire::CompanionBatchAck publish(const wire::CompanionPublishBatch&, std::string_view) override { throw 0; }
  std::vector<wire::CompanionPendingDevice> pendingDevices(std::string_view) override { throw 0; }
  wire::CompanionDeviceApproveResponse approveDevice(std::string_view, std::string_view) override { throw 0; }
  void revokeDevice(std::string_view, std::string_view, std::string_view) override { throw 0; }
  wire::CompanionPairingTokenResponse mintPairingToken(std::string_view) override { throw 0; }
  wire::CompanionPairingTokenInvalidateResponse invalidatePairingTokens(std::string_view) override { throw 0; }
  wire::CompanionEmailStartResponse startEmailSignIn(std::string_view) override { throw 0; }
  CompanionSignInResult verifyEmailCode(std::string_view, std::string_view) override { throw 0; }
  wire::CompanionWorkspaceCreateResponse createWorkspace(std::string_view, bool,
                                                         const std::optional<CompanionSessionCredentials>&) override {
    throw 0;
  }
  void logout(const CompanionSessionCredentials&) override { throw 0; }

  // Guards calls and released; changed signals both new calls and new permits.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  int released = 0;
};

TEST_F(PublisherTest, TheSyncIntervalAppliesOnlyTheLatestReplyForTheSameWorkspace) {
  pair();
  // Before any preference is read, the interval is five.
  EXPECT_EQ(publisher().syncInterval(), wire::CompanionSyncInterval::five);
  EXPECT_EQ(publisher().syncPreference(wire::CompanionSyncInterval::fifteen), wire::CompanionSyncInterval::fifteen);
  EXPECT_EQ(publisher().syncInterval(), wire::CompanionSyncInterval::fifteen);

  auto gated = std::make_shared<GatedPreferenceClient>();
  // A separate publisher over the same stores starts from its own cached value of five, even
  // though the fixture's publisher now holds fifteen.
  CompanionPublisher publisher(store(), settingsStore_, outboxStore_, credentials_,
                               [&](const std::string&) { return gated; });
  // While a write waits, other calls answer from the cache and send nothing.
  std::thread writer(
      [&] { EXPECT_EQ(publisher.syncPreference(wire::CompanionSyncInterval::ten), wire::CompanionSyncInterval::ten); });
  gated->waitForCalls(1);
  // While the write is blocked, a read and a second write both return the cached five, and calls
  // stays at 1, so neither reached the relay.
  EXPECT_EQ(publisher.syncPreference(std::nullopt), wire::CompanionSyncInterval::five);
  EXPECT_EQ(publisher.syncPreference(wire::CompanionSyncInterval::thirty), wire::CompanionSyncInterval::five);
  gated->release();
  writer.join();
  EXPECT_EQ(gated->calls, 1);
  EXPECT_EQ(publisher.syncInterval(), wire::CompanionSyncInterval::ten);

  // A reply about a workspace no longer configured is dropped.
  std::thread reader([&] { EXPECT_EQ(publisher.syncPreference(std::nullopt), wire::CompanionSyncInterval::ten); });
  // A second call, a read, is now in flight when the workspace ID changes.
  gated->waitForCalls(2);
  settingsStore_->update([](CompanionPublisherSettings& s) { s.workspaceID = "ws_other"; });
  gated->release();
  reader.join();
  // The gated reply of thirty was for the old workspace, so it is dropped: the reader got the
  // cached ten, and the interval stays ten.
  EXPECT_EQ(publisher.syncInterval(), wire::CompanionSyncInterval::ten);
}

}  // namespace
}  // namespace marlowick::companiontest
