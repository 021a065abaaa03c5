// A secret that a relay gave goes to that relay only, whatever relay the
// settings name later.
#include <gtest/gtest.h>

#include "companion/PublisherTesting.h"
#include "platform/Files.h"

namespace marlowick::companiontest {
namespace {

using Outcome = CompanionPublishOutcome;

const std::string kNotConfigured = "Companion sync is not configured: ";

std::string adviceFor(const std::string& origin) {
  return "; to pair with " + origin +
         ", run companion sign-in --email <address>, companion verify --code <code>, then companion create-workspace "
         "--replace-publisher";
}

std::string issuedElsewhere(const std::string& secret, const std::string& issuedBy, const std::string& relay) {
  return secret + " was issued by " + issuedBy + ", not by the relay in the settings (" + relay + ")" +
         adviceFor(relay);
}

// The credentials a request carried: the token, the cookie pair, the CSRF token.
std::vector<std::string> credentialsOf(const fakes::RecordedRequest& request) {
  std::vector<std::string> sent;
  for (const char* name : {"Authorization", "Cookie", "X-MW-CSRF"}) {
    if (auto value = request.header(name)) sent.push_back(*value);
  }
  return sent;
}

class RelayOriginTest : public PublisherTest {
 protected:
  void setRelay(const std::string& url) {
    settingsStore_->update([&](CompanionPublisherSettings& s) { s.relayBaseURL = url; });
  }

  // Every call that sends the publisher token.
  std::vector<std::pair<std::string, std::function<void()>>> tokenCalls() {
    return {
        {"pending devices", [&] { publisher().pendingDevices(); }},
        {"approve", [&] { publisher().approveDevice("dev_phone"); }},
        {"revoke", [&] { publisher().revokeDevice("dev_phone"); }},
        {"mint a pairing token", [&] { publisher().mintPairingToken(); }},
        {"invalidate pairing tokens", [&] { publisher().invalidatePairingTokens(); }},
        {"read the sync interval", [&] { publisher().syncPreference(std::nullopt); }},
        {"set the sync interval", [&] { publisher().syncPreference(wire::CompanionSyncInterval::ten); }},
    };
  }

  FakeRelay other_;
};

// Origins compare as the relay client writes them: the path, trailing
// slashes, spaces around and the scheme's letter case do not count; the host
// as written, the port and the scheme do.
TEST_F(RelayOriginTest, ThePublisherTokenGoesOnlyToTheRelayThatIssuedIt) {
  addActivePlan("p1");
  const std::string port = relay_.url().substr(relay_.url().rfind(':') + 1);
  const std::string stored =
      "the publisher token was stored without the relay that issued it, so it is not sent to "
      "the relay in the settings (" +
      relay_.origin() + ")" + adviceFor(relay_.origin());
  struct Case {
    std::string name;
    std::string url;
    bool originStored = true;
    std::optional<std::string> refusal;  // nothing: the token may go
  };
  const Case cases[] = {
      {"the relay as paired", relay_.url(), true, std::nullopt},
      {"a trailing slash", relay_.url() + "/", true, std::nullopt},
      {"the API path and a slash", relay_.url() + "/api/companion/v1/", true, std::nullopt},
      {"a path of its own", relay_.url() + "/relay", true, std::nullopt},
      {"an upper-case scheme, spaces around", " HTTP://127.0.0.1:" + port + " \n", true, std::nullopt},
      {"another port", other_.url(), true, issuedElsewhere("the publisher token", relay_.origin(), other_.origin())},
      {"another host for the same address", "http://localhost:" + port, true,
       issuedElsewhere("the publisher token", relay_.origin(), "http://localhost:" + port)},
      {"another scheme", "https://127.0.0.1:" + port, true,
       issuedElsewhere("the publisher token", relay_.origin(), "https://127.0.0.1:" + port)},
      {"no origin stored", relay_.url(), false, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair();
    setRelay(c.url);
    if (!c.originStored) credentials_->removeOrigin(CompanionCredentialGrant::publisherToken);
    outboxStore_->reset(outboxStore_->lock());
    relay_.setAcceptedThroughSequence(0);
    relay_.clearRequests();

    const std::string outboxBefore = files::readFile(outboxStore_->url());
    auto report = publisher().publishOnce();
    if (c.refusal) {
      EXPECT_EQ(report.outcome, Outcome(Outcome::NotConfigured{*c.refusal}));
      EXPECT_EQ(files::readFile(outboxStore_->url()), outboxBefore);  // nothing enqueued
    } else {
      EXPECT_FALSE(report.outcome.is<Outcome::NotConfigured>());
    }
    for (const auto& [name, call] : tokenCalls()) {
      std::string error = failure(call);
      if (c.refusal) {
        EXPECT_EQ(error, kNotConfigured + *c.refusal) << name;
      } else {
        EXPECT_FALSE(error.starts_with(kNotConfigured)) << name << ": " << error;
      }
    }

    if (c.refusal) {
      EXPECT_TRUE(relay_.requests().empty());
    } else {
      // Every call reached the relay that issued the token, with the token.
      EXPECT_EQ(relay_.requests().size(), 1 + tokenCalls().size());
      for (const auto& request : relay_.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + relay_.publisher().token) << request.path;
      }
    }
    EXPECT_TRUE(other_.requests().empty());
  }

  // A relay URL the client refuses is refused where it always was: at the
  // client, once there is something to send.
  pair();
  setRelay("ftp://127.0.0.1:" + port);
  outboxStore_->reset(outboxStore_->lock());
  const std::string refused =
      kNotConfigured + "relay URL must be an absolute http(s) URL, got \"ftp://127.0.0.1:" + port + "\"";
  EXPECT_EQ(failure([&] { publisher().publishOnce(); }), refused);
  EXPECT_EQ(failure([&] { publisher().pendingDevices(); }), refused);
}

// Sign-in, verification, workspace creation and a publish against relay A;
// then the settings name relay B. A's challenge, web session and token stay
// away from B, sign-out forgets A's session without sending it anywhere,
// and pairing with B works as before.
TEST_F(RelayOriginTest, SwitchingRelaysSendsNothingOfTheOldOneAndPairingAgainWorks) {
  addActivePlan("p1");
  relay_.setNextPublisherToken("mwp_" + std::string(43, 'A'));
  other_.setNextPublisherToken("mwp_" + std::string(43, 'B'));
  setRelay(relay_.url());
  publisher().startSignIn("person@example.com");
  publisher().verifySignIn(std::string(FakeRelay::signInCode));
  auto created = publisher().createWorkspace("Desk", false);
  settingsStore_->update([](CompanionPublisherSettings& s) { s.enabled = true; });
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Resynced{2, 2}));
  EXPECT_EQ(publisher().pendingDevices().size(), 1u);
  // A web session and a challenge of A's, still held when the relay changes.
  publisher().startSignIn("person@example.com");
  publisher().verifySignIn(std::string(FakeRelay::signInCode));
  auto sessionOfA = relay_.issuedSession();
  ASSERT_TRUE(sessionOfA);
  publisher().startSignIn("person@example.com");
  const std::size_t requestsOfA = relay_.requests().size();
  EXPECT_EQ(credentials_->origin(CompanionCredentialGrant::publisherToken), relay_.origin());
  EXPECT_EQ(credentials_->origin(CompanionCredentialGrant::bootstrapSession), relay_.origin());
  EXPECT_EQ(credentials_->origin(CompanionCredentialGrant::signInChallenge), relay_.origin());

  setRelay(other_.url() + "/");
  const std::string b = other_.origin();
  EXPECT_EQ(publisher().publishOnce().outcome,
            Outcome(Outcome::NotConfigured{issuedElsewhere("the publisher token", relay_.origin(), b)}));
  EXPECT_EQ(failure([&] { publisher().pendingDevices(); }),
            kNotConfigured + issuedElsewhere("the publisher token", relay_.origin(), b));
  EXPECT_EQ(failure([&] { publisher().verifySignIn(std::string(FakeRelay::signInCode)); }),
            kNotConfigured + issuedElsewhere("the sign-in challenge", relay_.origin(), b));
  EXPECT_EQ(failure([&] { publisher().createWorkspace("Desk", true); }),
            kNotConfigured + issuedElsewhere("the sign-in session", relay_.origin(), b));
  EXPECT_TRUE(credentials_->bootstrapSession());
  // Sign-out forgets A's session here, and tells neither relay.
  EXPECT_EQ(failure([&] { publisher().signOut(); }),
            kNotConfigured + issuedElsewhere("the sign-in session", relay_.origin(), b));
  EXPECT_FALSE(credentials_->bootstrapSession());
  EXPECT_FALSE(credentials_->secret(CompanionCredentialKey::signInChallenge));
  EXPECT_FALSE(credentials_->origin(CompanionCredentialGrant::bootstrapSession));
  EXPECT_FALSE(credentials_->origin(CompanionCredentialGrant::signInChallenge));
  EXPECT_TRUE(other_.requests().empty());
  EXPECT_EQ(relay_.requests().size(), requestsOfA);

  // Pairing with B: a challenge ID the person gives is theirs to send.
  publisher().verifySignIn(std::string(FakeRelay::signInCode), std::string(FakeRelay::challengeID));
  EXPECT_EQ(credentials_->origin(CompanionCredentialGrant::bootstrapSession), b);
  auto createdAtB = publisher().createWorkspace("Desk", true);
  EXPECT_EQ(credentials_->publisherToken(), createdAtB.publisherToken);
  EXPECT_EQ(credentials_->origin(CompanionCredentialGrant::publisherToken), b);
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Resynced{2, 2}));
  EXPECT_EQ(publisher().pendingDevices().size(), 1u);
  publisher().startSignIn("person@example.com");
  publisher().verifySignIn(std::string(FakeRelay::signInCode));
  publisher().signOut();
  EXPECT_EQ(other_.requests("auth/logout").size(), 1u);

  EXPECT_EQ(relay_.requests().size(), requestsOfA);
  for (const auto& request : other_.requests()) {
    for (const std::string& sent : credentialsOf(request)) {
      for (const std::string& secret : {created.publisherToken, sessionOfA->first, sessionOfA->second}) {
        EXPECT_EQ(sent.find(secret), std::string::npos) << request.path;
      }
    }
  }
  EXPECT_EQ(other_.requests("publisher/batches").size(), 1u);
}

}  // namespace
}  // namespace marlowick::companiontest
