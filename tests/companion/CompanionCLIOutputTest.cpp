/*
 * Checks the workspace-created and sign-in records rendered in the CLI JSON style. The publisher
 * token is replaced by a fixed note. Relay values and workspace order come through unchanged.
 * Output has sorted keys and no trailing newline.
 */
#include "companion/CompanionCLIOutput.h"

#include <gtest/gtest.h>

#include "platform/Json.h"

namespace marlowick {
namespace {

// Renders a record exactly as the CLI prints it.
std::string cli(const auto& record) { return json::encode(record, json::JsonStyle::cli()); }

TEST(CompanionCLIOutput, WorkspaceCreatedCarriesTheNoteNeverTheToken) {
  // The token is passed in only to confirm it is dropped.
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
  // The token holds the only "secret" substring, so finding none shows it was not printed.
  EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST(CompanionCLIOutput, SignInRecordsKeepTheRelayValues) {
  // 1767225600 Unix seconds prints as midnight UTC on 2026-01-01.
  const Timestamp expiry = timestamp::fromUnixSeconds(std::int64_t{1767225600});
  EXPECT_EQ(cli(CompanionCLIOutput::signInStarted({"ch_1", expiry})),
            "{\n  \"challengeID\" : \"ch_1\",\n  \"expiresAt\" : \"2026-01-01T00:00:00Z\"\n}");

  using Role = wire::CompanionWorkspaceMembership::Role;
  wire::CompanionEmailVerifyResponse verified{"acct_1", {{"ws_2", Role::member}, {"ws_1", Role::owner}}};
  CompanionCLIOutput::SignedIn signedIn = CompanionCLIOutput::signedIn(verified);
  EXPECT_EQ(signedIn.workspaces, verified.workspaces);
  // The member workspace stays first, as the relay listed it.
  EXPECT_EQ(cli(signedIn),
            "{\n"
            "  \"accountID\" : \"acct_1\",\n"
            "  \"workspaces\" : [\n"
            "    {\n      \"role\" : \"member\",\n      \"workspaceID\" : \"ws_2\"\n    },\n"
            "    {\n      \"role\" : \"owner\",\n      \"workspaceID\" : \"ws_1\"\n    }\n"
            "  ]\n"
            "}");
  // An empty workspace list prints as [] instead of being omitted.
  EXPECT_EQ(cli(CompanionCLIOutput::signedIn({"acct_1", {}})), "{\n  \"accountID\" : \"acct_1\",\n  \"workspaces\" : []\n}");
}

}  // namespace
}  // namespace marlowick
