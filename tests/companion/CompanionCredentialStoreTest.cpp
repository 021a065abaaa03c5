/*
 * Tests the companion credential store, which keeps four secrets under fixed account names and, as
 * separate items, the origin of the relay that issued each grant. Seeded or written through the
 * store's methods, the secrets are read back by the issued* methods, which pair each secret with
 * its origin; companionSendRefusal and refusalFor then decide whether that pair may go to the
 * relay named in the settings. Writing a grant takes several secret and origin writes in turn.
 * InterruptedStore makes any one of those writes throw, and the checks that follow show that no
 * secret ever reads as issued by another relay. ReplacedWhileRead swaps the token during a read,
 * so the test can check which origin comes back with the value read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "companion/CompanionCredentialStore.h"

namespace marlowick {
namespace {

using Key = CompanionCredentialKey;
using Grant = CompanionCredentialGrant;

// Two distinct relays; kA carries an explicit port. The refusal texts below quote both strings
// exactly as written here.
const std::string kA = "https://a.example:8443";
const std::string kB = "https://b.example";

TEST(CompanionCredentialStoreTest, KeysAreTheAccountNamesInTheirOrder) {
  std::vector<std::string_view> accounts;
  // The expected order is the order of kAllCompanionCredentialKeys, so inserting a key anywhere
  // but the end breaks this check.
  for (Key key : kAllCompanionCredentialKeys) accounts.push_back(toString(key));
  EXPECT_EQ(accounts, (std::vector<std::string_view>{"publisher-token", "bootstrap-session", "bootstrap-csrf",
                                                     "sign-in-challenge"}));
  EXPECT_EQ(parseEnum<Key>("bootstrap-csrf"), Key::bootstrapCSRF);
  // Parsing is case-sensitive: only the exact lower-case account name maps back to a key.
  EXPECT_EQ(parseEnum<Key>("Publisher-Token"), std::nullopt);
}

TEST(CompanionCredentialStoreTest, MissingSecretsReadAsNothingAndRemoveQuietly) {
  CompanionInMemoryCredentialStore store;
  for (Key key : kAllCompanionCredentialKeys) EXPECT_EQ(store.secret(key), std::nullopt);
  EXPECT_EQ(store.publisherToken(), std::nullopt);
  EXPECT_EQ(store.bootstrapSession(), std::nullopt);
  // Clearing a session that was never stored must not throw.
  EXPECT_NO_THROW(store.clearBootstrapSession());
  store.setSecret("one", Key::signInChallenge);
  // A second write to the same key replaces the first rather than failing or keeping both.
  store.setSecret("two", Key::signInChallenge);
  EXPECT_EQ(store.secret(Key::signInChallenge), "two");
}

// Covers the accepted range of 43 to 128 characters after "mwp_", with '-' allowed. Each bound is
// crossed by one character (42, 129). A '+', the prefix "mwq_" and a newline inside the token are
// all refused; whitespace is trimmed only at the ends.
TEST(CompanionCredentialStoreTest, PublisherTokensAreTrimmedAndChecked) {
  const std::string body43(43, 'a');
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // nothing: refused
  };
  const Case cases[] = {
      {"mwp_" + body43, "mwp_" + body43},
      {"  mwp_" + body43 + "\n", "mwp_" + body43},
      {"mwp_" + std::string(128, '-'), "mwp_" + std::string(128, '-')},
      {"mwp_" + std::string(42, 'a'), std::nullopt},
      {"mwp_" + std::string(129, 'a'), std::nullopt},
      {"mwp_" + std::string(42, 'a') + "+", std::nullopt},
      {"mwq_" + body43, std::nullopt},
      {"mwp_" + body43 + "\nx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Each case starts from an older token with origin kA, so a refusal can be seen to leave both
    // items as they were.
    CompanionInMemoryCredentialStore store({{Key::publisherToken, "mwp_old"}}, {{Grant::publisherToken, kA}});
    if (c.stored) {
      store.storePublisherToken(c.given, kB);
      EXPECT_EQ(store.publisherToken(), c.stored);
      // An accepted token also records kB as its issuing relay, replacing kA.
      EXPECT_EQ(store.origin(Grant::publisherToken), kB);
      continue;
    }
    try {
      store.storePublisherToken(c.given, kB);
      FAIL() << "accepted";
    } catch (const CompanionCredentialError& error) {
      EXPECT_EQ(error.kind(), CompanionCredentialError::Kind::invalidToken);
      EXPECT_STREQ(error.what(), "Publisher token rejected: expected a mwp_ token of 43...128 URL-safe characters");
    }
    // A refused token writes nothing: the old secret and its old origin both survive.
    EXPECT_EQ(store.publisherToken(), "mwp_old");
    EXPECT_EQ(store.origin(Grant::publisherToken), kA);
  }
}

TEST(CompanionCredentialStoreTest, TheWebSessionNeedsBothHalvesAndClearingLeavesTheToken) {
  CompanionInMemoryCredentialStore store({{Key::publisherToken, "token"}}, {{Grant::publisherToken, kA}});
  store.storeSignInChallenge("ch_1", kB);
  store.setSecret("__Secure-mw_session=abc", Key::bootstrapSession);
  // A cookie alone, with no CSRF token and no origin, does not count as a session.
  EXPECT_EQ(store.bootstrapSession(), std::nullopt);
  EXPECT_EQ(store.issuedBootstrapSession(), std::nullopt);

  // Stores cookie, CSRF token and origin together; only then does bootstrapSession() return both
  // halves.
  store.storeBootstrapSession({"__Secure-mw_session=abc", "csrf"}, kB);
  EXPECT_EQ(store.bootstrapSession(), (CompanionSessionCredentials{"__Secure-mw_session=abc", "csrf"}));
  EXPECT_EQ(store.origin(Grant::bootstrapSession), kB);

  // Clearing the session also drops the sign-in challenge and both their origins, but leaves the
  // publisher token and its origin alone.
  store.clearBootstrapSession();
  EXPECT_EQ(store.secret(Key::bootstrapSession), std::nullopt);
  EXPECT_EQ(store.secret(Key::bootstrapCSRF), std::nullopt);
  EXPECT_EQ(store.secret(Key::signInChallenge), std::nullopt);
  EXPECT_EQ(store.origin(Grant::bootstrapSession), std::nullopt);
  EXPECT_EQ(store.origin(Grant::signInChallenge), std::nullopt);
  EXPECT_EQ(store.publisherToken(), "token");
  EXPECT_EQ(store.origin(Grant::publisherToken), kA);

  store.storeSignInChallenge("ch_2", kB);
  // Removing the challenge removes its origin item too.
  store.removeSignInChallenge();
  EXPECT_EQ(store.secret(Key::signInChallenge), std::nullopt);
  EXPECT_EQ(store.origin(Grant::signInChallenge), std::nullopt);
}

TEST(CompanionCredentialStoreTest, EachOriginIsAnItemOfItsOwnBesideTheFourSecrets) {
  std::vector<std::string_view> accounts;
  for (Grant grant : kAllCompanionCredentialGrants) accounts.push_back(toString(grant));
  EXPECT_EQ(accounts, (std::vector<std::string_view>{"publisher-token-origin", "bootstrap-session-origin",
                                                     "sign-in-challenge-origin"}));
  // No origin account name parses as a secret key, so origin items and secrets never share an
  // account name.
  for (std::string_view account : accounts) EXPECT_EQ(parseEnum<Key>(account), std::nullopt) << account;

  // A secret stored without its origin, as an earlier version left it, reads
  // as issued by nobody; an origin without its secret is no secret.
  CompanionInMemoryCredentialStore store({{Key::publisherToken, "token"}, {Key::bootstrapSession, "cookie"}},
                                         {{Grant::signInChallenge, kA}, {Grant::bootstrapSession, kA}});
  // The token was seeded without an origin: it is still returned, but with issuedBy empty, so a
  // refusal follows.
  auto token = store.issuedPublisherToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->secret, "token");
  EXPECT_EQ(token->issuedBy, std::nullopt);
  // An origin with no secret behind it gives nothing.
  EXPECT_EQ(store.issuedSignInChallenge(), std::nullopt);
  // The cookie and its origin are present, but the CSRF half is missing, so there is no session.
  EXPECT_EQ(store.issuedBootstrapSession(), std::nullopt);  // no CSRF token
}

TEST(CompanionCredentialStoreTest, ASecretMayGoOnlyToTheOriginThatGaveIt) {
  const std::string advice =
      "; to pair with https://b.example, run companion sign-in --email <address>, companion verify --code <code>, "
      "then companion create-workspace --replace-publisher";
  struct Case {
    Grant grant;
    std::optional<std::string> issuedBy;
    std::string_view relay;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {Grant::publisherToken, std::string(kB), kB, std::nullopt},
      {Grant::publisherToken, std::string(kA), kB,
       "the publisher token was issued by https://a.example:8443, not by the relay in the settings "
       "(https://b.example)" +
           advice},
      {Grant::bootstrapSession, "https://b.example:443", kB,
       "the sign-in session was issued by https://b.example:443, not by the relay in the settings "
       "(https://b.example)" +
           advice},
      {Grant::signInChallenge, "http://b.example", kB,
       "the sign-in challenge was issued by http://b.example, not by the relay in the settings (https://b.example)" +
           advice},
      {Grant::publisherToken, std::nullopt, kB,
       "the publisher token was stored without the relay that issued it, so it is not sent to the relay in the "
       "settings (https://b.example)" +
           advice},
      {Grant::signInChallenge, "", kB,
       "the sign-in challenge was stored without the relay that issued it, so it is not sent to the relay in the "
       "settings (https://b.example)" +
           advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.grant)) + " " + c.issuedBy.value_or("(none)"));
    // The free function and the member of CompanionIssuedSecret must give the same answer for
    // every case.
    EXPECT_EQ(companionSendRefusal(c.grant, c.issuedBy, c.relay), c.refusal);
    CompanionIssuedSecret<std::string> issued{"secret", c.grant, c.issuedBy};
    EXPECT_EQ(issued.refusalFor(c.relay), c.refusal);
  }
}

// The in-memory store, with every write counted; the write numbered
// `failAt` fails as a secret store can, or as an interrupted process stops.
class InterruptedStore : public CompanionInMemoryCredentialStore {
 public:
  using CompanionInMemoryCredentialStore::CompanionInMemoryCredentialStore;

  // Each write first counts itself through step(), so the write numbered failAt throws before it
  // reaches the base store and is never made.
  void setSecret(std::string_view value, Key key) override {
    step();
    CompanionInMemoryCredentialStore::setSecret(value, key);
  }
  void removeSecret(Key key) override {
    step();
    CompanionInMemoryCredentialStore::removeSecret(key);
  }
  void setOrigin(std::string_view origin, Grant grant) override {
    step();
    CompanionInMemoryCredentialStore::setOrigin(origin, grant);
  }
  void removeOrigin(Grant grant) override {
    step();
    CompanionInMemoryCredentialStore::removeOrigin(grant);
  }

  // writes is incremented before the comparison, so the first write is numbered 1 and a failAt of
  // 0 never matches.
  int failAt = 0;  // 0: none fails
  int writes = 0;

 private:
  void step() {
    if (++writes == failAt) throw CompanionCredentialError::keychain(-1, "add");
  }
};

// Replacing relay A's secret with relay B's, stopped after each write: what
// is left is A's secret with A's origin, B's with B's, or a secret without
// an origin, which goes nowhere. Never one relay's secret beside the other's
// origin.
TEST(CompanionCredentialStoreTest, AnInterruptedStoreNeverPairsASecretWithAnotherOrigin) {
  using Read = std::function<std::optional<std::pair<std::string, std::optional<std::string>>>(InterruptedStore&)>;
  struct Case {
    std::string name;
    std::function<void(InterruptedStore&, std::string_view secret, std::string_view origin)> store;
    Read read;
  };
  // Flattens any issued secret into (text, origin) so the three kinds of grant can be compared
  // alike. A session joins cookie and CSRF token with '|'.
  auto pairOf = [](const auto& issued) -> std::optional<std::pair<std::string, std::optional<std::string>>> {
    if (!issued) return std::nullopt;
    // Chosen at compile time from the type of the secret: session credentials need joining, the
    // other two are strings already.
    if constexpr (std::is_same_v<std::decay_t<decltype(issued->secret)>, CompanionSessionCredentials>) {
      return std::pair{issued->secret.cookie + "|" + issued->secret.csrfToken, issued->issuedBy};
    } else {
      return std::pair{issued->secret, issued->issuedBy};
    }
  };
  const std::string token = "mwp_" + std::string(43, 'a');
  const Case cases[] = {
      {"publisher token",
       [&](InterruptedStore& store, std::string_view secret, std::string_view origin) {
         // Appending "A" or "B" to the 43-character body gives 44 characters, still a valid token,
         // and distinct for each relay.
         store.storePublisherToken(token + std::string(secret), origin);
       },
       [&](InterruptedStore& store) { return pairOf(store.issuedPublisherToken()); }},
      {"web session",
       [](InterruptedStore& store, std::string_view secret, std::string_view origin) {
         store.storeBootstrapSession({"cookie-" + std::string(secret), "csrf-" + std::string(secret)}, origin);
       },
       [&](InterruptedStore& store) { return pairOf(store.issuedBootstrapSession()); }},
      {"sign-in challenge",
       [](InterruptedStore& store, std::string_view secret, std::string_view origin) {
         store.storeSignInChallenge("ch_" + std::string(secret), origin);
       },
       [&](InterruptedStore& store) { return pairOf(store.issuedSignInChallenge()); }},
  };
  for (const Case& c : cases) {
    // A run with no failure records what a complete store from A and then from B reads back, and
    // how many writes each takes.
    InterruptedStore reference;
    c.store(reference, "A", kA);
    const auto fromA = c.read(reference);
    c.store(reference, "B", kB);
    const auto fromB = c.read(reference);
    ASSERT_TRUE(fromA && fromB);
    ASSERT_EQ(fromA->second, kA);
    ASSERT_EQ(fromB->second, kB);
    // The reference made two complete stores, so half its count is taken as the writes of one. For
    // example, 6 writes in total give failAt 1 to 3.
    const int writes = reference.writes / 2;
    for (int failAt = 1; failAt <= writes; ++failAt) {
      SCOPED_TRACE(c.name + ", stopped at write " + std::to_string(failAt) + " of " + std::to_string(writes));
      InterruptedStore store;
      c.store(store, "A", kA);
      // Restarting the count after A's complete store makes failAt number only the writes of B's
      // store.
      store.writes = 0;
      store.failAt = failAt;
      EXPECT_THROW(c.store(store, "B", kB), CompanionCredentialError);
      auto left = c.read(store);
      ASSERT_TRUE(left);
      // Whenever an origin is left, the pair must be exactly A's or exactly B's. A secret with no
      // origin is handled by the next check.
      if (left->second) {
        EXPECT_TRUE(left == fromA || left == fromB) << left->first << " from " << *left->second;
      }
      // And relay B may use nothing of A's.
      EXPECT_TRUE(left->first == fromB->first || companionSendRefusal(Grant::publisherToken, left->second, kB));
    }
  }
}

// A store whose token another process replaces, with the other relay's,
// each time it is read, as a re-pairing at that moment would.
class ReplacedWhileRead : public CompanionInMemoryCredentialStore {
 public:
  // Returns the value read, then, if replacements remain, stores the other relay's token with that
  // relay's origin. The value handed back is therefore already stale when the caller reads the
  // origin.
  std::optional<std::string> secret(Key key) override {
    auto value = CompanionInMemoryCredentialStore::secret(key);
    // Post-decrement: with replaceOnRead at N, the first N reads of the token each trigger a swap.
    if (key == Key::publisherToken && replaceOnRead-- > 0) {
      bool fromA = value == tokenOf('a');
      storePublisherToken(tokenOf(fromA ? 'b' : 'a'), fromA ? kB : kA);
    }
    return value;
  }
  static std::string tokenOf(char relay) { return "mwp_" + std::string(43, relay); }
  int replaceOnRead = 0;
};

TEST(CompanionCredentialStoreTest, ATokenReplacedWhileReadComesWithItsOwnOrigin) {
  struct Case {
    int replacements;
    std::string token;
    std::optional<std::string> issuedBy;
  };
  const Case cases[] = {
      {0, ReplacedWhileRead::tokenOf('a'), kA},
      {1, ReplacedWhileRead::tokenOf('b'), kB},
      {2, ReplacedWhileRead::tokenOf('a'), kA},
      // Still changing after every read: no origin, so it goes nowhere.
      {3, ReplacedWhileRead::tokenOf('a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.replacements) + " replacements");
    ReplacedWhileRead store;
    // The starting token is stored while replaceOnRead is still 0, so the count begins only once
    // it is in place.
    store.storePublisherToken(ReplacedWhileRead::tokenOf('a'), kA);
    store.replaceOnRead = c.replacements;
    // From the cases, a mismatch makes the read try again. One swap yields B's token with kB and
    // two yield A's again with kA. After three reads that all changed, the token comes back with
    // no origin.
    auto token = store.issuedPublisherToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->secret, c.token);
    EXPECT_EQ(token->issuedBy, c.issuedBy);
  }
}

}  // namespace
}  // namespace marlowick
