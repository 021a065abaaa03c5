/*
 * Checks the records the companion CLI prints. A created workspace keeps its IDs but replaces the
 * publisher token with a fixed note. Sign-in records keep the relay's values and workspace order.
 * heldSecrets collects only nonempty, readable publisher token, CSRF and session values. The CLI
 * style prints sorted keys with " : " and, unlike renderJSON, no trailing newline.
 */
#include <gtest/gtest.h>

#include "cli/companion/CompanionCLIOutput.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

// Every record goes through the same CLI style as the command line output.
std::string cli(const auto& record) { return json::encode(record, json::JsonStyle::cli()); }

TEST(CompanionCLIOutput, WorkspaceCreatedCarriesTheNoteNeverTheToken) {
  // The third value is the token, which must not reach the record or the printed text.
  wire::CompanionWorkspaceCreateResponse response{"ws_1", "pub_1", "mwp_secret-token"};
  CompanionCLIOutput::WorkspaceCreated record = CompanionCLIOutput::workspaceCreated(response);
  EXPECT_EQ(record, CompanionCLIOutput::WorkspaceCreated("ws_1", "pub_1"));
  std::string printed = cli(record);
  EXPECT_EQ(printed,
            "{\n"
            "  \"publisherID\" : \"pub_1\",\n"
            "  \"publisherToken\" : \"stored in the Keychain; never printed\",\n"
            "  \"workspaceID\" : \"ws_1\"\n"
            "}");
  // "secret" appears only inside the token, so any leak of the token would be found here.
  EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST(CompanionCLIOutput, SignInRecordsKeepTheRelayValues) {
  // 1767225600 prints as 2026-01-01T00:00:00Z.
  const Timestamp expiry = timestamp::fromUnixSeconds(std::int64_t{1767225600});
  EXPECT_EQ(cli(CompanionCLIOutput::signInStarted({"ch_1", expiry})),
            "{\n  \"challengeID\" : \"ch_1\",\n  \"expiresAt\" : \"2026-01-01T00:00:00Z\"\n}");

  using Role = wire::CompanionWorkspaceMembership::Role;
  wire::CompanionEmailVerifyResponse verified{"acct_1", {{"ws_2", Role::member}, {"ws_1", Role::owner}}};
  CompanionCLIOutput::SignedIn signedIn = CompanionCLIOutput::signedIn(verified);
  EXPECT_EQ(signedIn.workspaces, verified.workspaces);
  // Workspaces keep the relay's order, ws_2 before ws_1. Only the keys inside each object are
  // sorted.
  EXPECT_EQ(cli(signedIn),
            "{\n"
            "  \"accountID\" : \"acct_1\",\n"
            "  \"workspaces\" : [\n"
            "    {\n      \"role\" : \"member\",\n      \"workspaceID\" : \"ws_2\"\n    },\n"
            "    {\n      \"role\" : \"owner\",\n      \"workspaceID\" : \"ws_1\"\n    }\n"
            "  ]\n"
            "}");
  // An account with no workspaces still prints the key, with an empty list.
  EXPECT_EQ(cli(CompanionCLIOutput::signedIn({"acct_1", {}})),
            "{\n  \"accountID\" : \"acct_1\",\n  \"workspaces\" : []\n}");
}

// A store whose reads of one key fail.
class FailingRead : public CompanionInMemoryCredentialStore {
 public:
  using CompanionInMemoryCredentialStore::CompanionInMemoryCredentialStore;
  std::optional<std::string> secret(CompanionCredentialKey key) override {
    // Only the publisher token read throws; every other key reads normally.
    if (key == CompanionCredentialKey::publisherToken) throw CompanionCredentialError::keychain(-1, "read");
    return CompanionInMemoryCredentialStore::secret(key);
  }
};

// Sign-in challenges are never counted as held secrets, and empty values are skipped. The token
// comes before the CSRF value.
TEST(CompanionCLIOutput, HeldSecretsAreTheTokenAndTheWebSessionOnly) {
  using Key = CompanionCredentialKey;
  CompanionInMemoryCredentialStore empty;
  EXPECT_TRUE(CompanionCLIOutput::heldSecrets(empty).empty());

  CompanionInMemoryCredentialStore sessionOnly({{Key::bootstrapSession, "cookie"}, {Key::signInChallenge, "ch_1"}});
  EXPECT_EQ(CompanionCLIOutput::heldSecrets(sessionOnly), std::vector<std::string>{"cookie"});

  CompanionInMemoryCredentialStore all({{Key::signInChallenge, "ch_1"},
                                        {Key::bootstrapCSRF, "csrf"},
                                        {Key::bootstrapSession, ""},
                                        {Key::publisherToken, "mwp_token"}});
  EXPECT_EQ(CompanionCLIOutput::heldSecrets(all), (std::vector<std::string>{"mwp_token", "csrf"}));

  FailingRead failing({{Key::publisherToken, "mwp_token"}, {Key::bootstrapCSRF, "csrf"}});
  // A failed read drops only that key's value, and the exception does not escape heldSecrets.
  EXPECT_EQ(CompanionCLIOutput::heldSecrets(failing), std::vector<std::string>{"csrf"});
}

}  // namespace
}  // namespace marlowick
