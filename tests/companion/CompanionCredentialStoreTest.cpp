#include <gtest/gtest.h>

#include "companion/CompanionCredentialStore.h"

namespace marlowick {
namespace {

using Key = CompanionCredentialKey;

TEST(CompanionCredentialStoreTest, KeysAreTheAccountNamesInTheirOrder) {
  std::vector<std::string_view> accounts;
  for (Key key : kAllCompanionCredentialKeys) accounts.push_back(toString(key));
  EXPECT_EQ(accounts, (std::vector<std::string_view>{"publisher-token", "bootstrap-session", "bootstrap-csrf",
                                                     "sign-in-challenge"}));
  EXPECT_EQ(parseEnum<Key>("bootstrap-csrf"), Key::bootstrapCSRF);
  EXPECT_EQ(parseEnum<Key>("Publisher-Token"), std::nullopt);
}

TEST(CompanionCredentialStoreTest, MissingSecretsReadAsNothingAndRemoveQuietly) {
  CompanionInMemoryCredentialStore store;
  for (Key key : kAllCompanionCredentialKeys) EXPECT_EQ(store.secret(key), std::nullopt);
  EXPECT_EQ(store.publisherToken(), std::nullopt);
  EXPECT_EQ(store.bootstrapSession(), std::nullopt);
  EXPECT_NO_THROW(store.clearBootstrapSession());
  store.setSecret("one", Key::signInChallenge);
  store.setSecret("two", Key::signInChallenge);
  EXPECT_EQ(store.secret(Key::signInChallenge), "two");
}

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
    CompanionInMemoryCredentialStore store({{Key::publisherToken, "mwp_old"}});
    if (c.stored) {
      store.storePublisherToken(c.given);
      EXPECT_EQ(store.publisherToken(), c.stored);
      continue;
    }
    try {
      store.storePublisherToken(c.given);
      FAIL() << "accepted";
    } catch (const CompanionCredentialError& error) {
      EXPECT_EQ(error.kind(), CompanionCredentialError::Kind::invalidToken);
      EXPECT_STREQ(error.what(), "Publisher token rejected: expected a mwp_ token of 43...128 URL-safe characters");
    }
    EXPECT_EQ(store.publisherToken(), "mwp_old");
  }
}

TEST(CompanionCredentialStoreTest, TheWebSessionNeedsBothHalvesAndClearingLeavesTheToken) {
  CompanionInMemoryCredentialStore store({{Key::publisherToken, "token"}, {Key::signInChallenge, "ch_1"}});
  store.setSecret("__Secure-mw_session=abc", Key::bootstrapSession);
  EXPECT_EQ(store.bootstrapSession(), std::nullopt);

  store.storeBootstrapSession({"__Secure-mw_session=abc", "csrf"});
  EXPECT_EQ(store.bootstrapSession(), (CompanionSessionCredentials{"__Secure-mw_session=abc", "csrf"}));

  store.clearBootstrapSession();
  EXPECT_EQ(store.secret(Key::bootstrapSession), std::nullopt);
  EXPECT_EQ(store.secret(Key::bootstrapCSRF), std::nullopt);
  EXPECT_EQ(store.secret(Key::signInChallenge), std::nullopt);
  EXPECT_EQ(store.publisherToken(), "token");
}

TEST(CompanionCredentialStoreTest, KeychainFailuresNameTheOperationAndStatus) {
  auto error = CompanionCredentialError::keychain(-25293, "add");
  EXPECT_STREQ(error.what(), "Keychain add failed with status -25293");
  EXPECT_EQ(error.operation(), "add");
  EXPECT_EQ(error.status(), -25293);
}

}  // namespace
}  // namespace marlowick
