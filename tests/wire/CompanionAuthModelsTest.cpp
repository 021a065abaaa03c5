/*
 * Checks the wire decoding of the companion's e-mail sign-in and workspace-creation messages. Each
 * test encodes one valid value, alters a copy of its JSON object per table row, and expects the
 * decoded text when the row should pass or the exact refusal when it should not. Rows with two bad
 * fields show which field is checked first, so reordering checks in the decoder shows up here. The
 * last test checks the encoded text itself and round trips.
 */
#include <gtest/gtest.h>

#include "wire/CompanionAuthModels.h"
#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::lengthMessage;
using testing::patternMessage;
using testing::unknownField;

// Expected result of a row that must be accepted, as opposed to the refusal texts below.
const std::string kDecoded = "decoded";
const std::string kBadCode = "code is not an 8-symbol sign-in code";
const std::string kBadToken = "publisherToken has the wrong shape";

// Matches the e-mail pattern, `length` scalars in all.
std::string address(std::size_t length) { return std::string(length - 6, 'a') + "@b.org"; }

TEST(CompanionEmailSignIn, StartRequestRefusals) {
  CompanionEmailStartRequest valid{.email = "ana@example.org", .client = CompanionEmailStartRequest::Client::mac};
  // At 254 scalars the address is accepted and at 255 refused, so 254 is the inclusive upper
  // bound. An empty address gets the pattern message, not the length message for 0, because the
  // pattern is checked first.
  expectRefusals(valid,
                 {
                     {"longest address", [](object& o) { o["email"] = address(254); }, kDecoded},
                     {"web client", [](object& o) { o["client"] = "web"; }, kDecoded},
                     {"empty address: pattern first", [](object& o) { o["email"] = ""; },
                      patternMessage("email", "", CompanionPattern::email)},
                     {"255 scalars", [](object& o) { o["email"] = address(255); }, lengthMessage("email", 1, 254, 255)},
                     {"two @", [](object& o) { o["email"] = "a@b@c.org"; },
                      patternMessage("email", "a@b@c.org", CompanionPattern::email)},
                     {"blank inside", [](object& o) { o["email"] = "a b@c.org"; },
                      patternMessage("email", "a b@c.org", CompanionPattern::email)},
                     {"unknown client before the address",
                      [](object& o) {
                        // Both fields are bad, yet the expected message is the enum error for
                        // "android", so the client is parsed before the address is checked.
                        o["client"] = "android";
                        o["email"] = "";
                      },
                      "cannot initialize from invalid value \"android\""},
                     {"null extra key", [](object& o) { o["locale"] = nullptr; }, unknownField("locale")},
                 });
}

// An expiry from at(1000) is still decoded as is. A challenge ID is refused by its pattern, not by
// a length message, and field names are case-sensitive, so "challengeId" counts as an unknown key.
TEST(CompanionEmailSignIn, ChallengeAndVerifyRefusals) {
  // 68 characters in all: the prefix plus 65.
  const std::string longChallenge = "ch_" + std::string(65, 'a');
  expectRefusals(CompanionEmailStartResponse{.challengeID = "ch_1", .expiresAt = at(1000)},
                 {
                     {"expired long ago", [](object&) {}, kDecoded},
                     {"65 characters", [&](object& o) { o["challengeID"] = longChallenge; },
                      patternMessage("challengeID", longChallenge, CompanionPattern::challengeID)},
                     {"dot", [](object& o) { o["challengeID"] = "ch_a.b"; },
                      patternMessage("challengeID", "ch_a.b", CompanionPattern::challengeID)},
                     {"lower-case d", [](object& o) { o["challengeId"] = "ch_1"; }, unknownField("challengeId")},
                 });
  // A code is eight symbols, case-insensitive, with at most one hyphen and only after the fourth
  // symbol. O, 1 and l are refused, and so is a trailing newline.
  expectRefusals(CompanionEmailVerifyRequest{.challengeID = "ch_1", .code = "ABCD-2345"},
                 {
                     {"hyphenated", [](object&) {}, kDecoded},
                     {"plain", [](object& o) { o["code"] = "abcd2345"; }, kDecoded},
                     {"bad challenge before bad code",
                      [](object& o) {
                        // The challenge ID is checked before the code, so only the challenge's
                        // pattern message is expected.
                        o["challengeID"] = "ch_";
                        o["code"] = "0";
                      },
                      patternMessage("challengeID", "ch_", CompanionPattern::challengeID)},
                     {"hyphen elsewhere", [](object& o) { o["code"] = "ABC-D2345"; }, kBadCode},
                     {"two hyphens", [](object& o) { o["code"] = "ABCD--2345"; }, kBadCode},
                     {"seven symbols", [](object& o) { o["code"] = "ABCD234"; }, kBadCode},
                     {"nine symbols", [](object& o) { o["code"] = "ABCD23456"; }, kBadCode},
                     {"letter O", [](object& o) { o["code"] = "ABCD-234O"; }, kBadCode},
                     {"digit 1", [](object& o) { o["code"] = "ABCD-2341"; }, kBadCode},
                     {"letter l", [](object& o) { o["code"] = "abcd-234l"; }, kBadCode},
                     {"trailing line break", [](object& o) { o["code"] = "ABCD-2345\n"; }, kBadCode},
                 });
}

// The workspaces key must be present but may hold an empty array. A null unknown key inside a
// membership is still refused.
TEST(CompanionEmailSignIn, VerifyResponseRefusals) {
  CompanionEmailVerifyResponse valid{.accountID = "acc_1",
                                     .workspaces = {{"ws_1", CompanionWorkspaceMembership::Role::owner},
                                                    {"ws_2", CompanionWorkspaceMembership::Role::member}}};
  expectRefusals(
      valid, {
                 {"valid", [](object&) {}, kDecoded},
                 {"no workspaces", [](object& o) { o["workspaces"] = array(); }, kDecoded},
                 {"bad account", [](object& o) { o["accountID"] = "acc_"; },
                  patternMessage("accountID", "acc_", CompanionPattern::accountID)},
                 {"bad role before bad account",
                  [](object& o) {
                    // An unknown role in the second membership wins over the bad account ID, so
                    // the memberships' roles are parsed before the account is checked.
                    o["accountID"] = "acc_";
                    o["workspaces"].as_array()[1].as_object()["role"] = "admin";
                  },
                  "cannot initialize from invalid value \"admin\""},
                 {"bad workspace before bad account",
                  [](object& o) {
                    // A bad workspace ID also wins over the bad account ID, so memberships are
                    // checked before the account.
                    o["accountID"] = "acc_";
                    o["workspaces"].as_array()[0].as_object()["workspaceID"] = "w_1";
                  },
                  patternMessage("workspaceID", "w_1", CompanionPattern::workspaceID)},
                 {"membership's extra null key",
                  [](object& o) { o["workspaces"].as_array()[0].as_object()["name"] = nullptr; }, unknownField("name")},
                 {"no workspaces key", [](object& o) { o.erase("workspaces"); }, "<key not found: workspaces>"},
             });
}

// Names are counted in Unicode scalars. The combining string is 150 bytes and 50 visible letters,
// yet it passes at 100 and fails at 101. A blank-only name is accepted. A null workspaceID is
// treated as absent, unlike a null unknown key.
TEST(CompanionWorkspaceCreation, RequestRefusals) {
  const std::string longWorkspace = "ws_" + std::string(65, 'a');
  std::string combining;  // 50 letters, each with a combining accent: 100 scalars
  for (int i = 0; i < 50; ++i) combining += "e\u0301";
  expectRefusals(
      CompanionWorkspaceCreateRequest{.name = "Home"},
      {
          {"100 scalars", [&](object& o) { o["name"] = combining; }, kDecoded},
          {"101 scalars", [&](object& o) { o["name"] = combining + "x"; }, lengthMessage("name", 1, 100, 101)},
          {"empty", [](object& o) { o["name"] = ""; }, lengthMessage("name", 1, 100, 0)},
          {"blanks only", [](object& o) { o["name"] = "   "; }, kDecoded},
          {"replace false", [](object& o) { o["replacePublisher"] = false; }, kDecoded},
          {"null workspace", [](object& o) { o["workspaceID"] = nullptr; }, kDecoded},
          {"long workspace", [&](object& o) { o["workspaceID"] = longWorkspace; },
           patternMessage("workspaceID", longWorkspace, CompanionPattern::workspaceID)},
          {"name before workspace",
           [](object& o) {
             o["name"] = "";
             o["workspaceID"] = "x";
           },
           lengthMessage("name", 1, 100, 0)},
      });
  // An explicit false survives decoding rather than being treated as absent.
  EXPECT_EQ(CompanionWire::decode<CompanionWorkspaceCreateRequest>(R"({"name":"a","replacePublisher":false})")
                .replacePublisher,
            false);
}

// The token after "mwp_" must be 43 to 128 characters. '+', '/' and '=' padding are refused. The
// workspace is checked before the token. An expiresAt key is unknown in this response.
TEST(CompanionWorkspaceCreation, ResponseRefusals) {
  CompanionWorkspaceCreateResponse valid{
      .workspaceID = "ws_1", .publisherID = "pub_1", .publisherToken = "mwp_" + std::string(43, 'T')};
  expectRefusals(
      valid, {
                 {"43 characters", [](object&) {}, kDecoded},
                 {"128 characters", [](object& o) { o["publisherToken"] = "mwp_" + std::string(128, 'T'); }, kDecoded},
                 {"42 characters", [](object& o) { o["publisherToken"] = "mwp_" + std::string(42, 'T'); }, kBadToken},
                 {"129 characters", [](object& o) { o["publisherToken"] = "mwp_" + std::string(129, 'T'); }, kBadToken},
                 {"plus", [](object& o) { o["publisherToken"] = "mwp_+" + std::string(42, 'T'); }, kBadToken},
                 {"slash", [](object& o) { o["publisherToken"] = "mwp_/" + std::string(42, 'T'); }, kBadToken},
                 {"padding", [](object& o) { o["publisherToken"] = "mwp_" + std::string(43, 'T') + "="; }, kBadToken},
                 {"bad workspace before bad token",
                  [](object& o) {
                    o["workspaceID"] = "ws_";
                    o["publisherToken"] = "x";
                  },
                  patternMessage("workspaceID", "ws_", CompanionPattern::workspaceID)},
                 {"bad publisher", [](object& o) { o["publisherID"] = "pub_a b"; },
                  patternMessage("publisherID", "pub_a b", CompanionPattern::publisherID)},
                 {"expiry", [](object& o) { o["expiresAt"] = "2026-01-31T09:05:00Z"; }, unknownField("expiresAt")},
             });
}

TEST(CompanionEmailSignIn, EncodesAndRoundTrips) {
  // The client defaults to mac when left unset, keys come out in sorted order, and the slash in
  // the address is not escaped.
  EXPECT_EQ(CompanionWire::encode(CompanionEmailStartRequest{.email = "a/b@c.org"}),
            R"({"client":"mac","email":"a/b@c.org"})");
  EXPECT_EQ(CompanionWire::encode(CompanionEmailVerifyResponse{.accountID = "acc_1"}),
            R"({"accountID":"acc_1","workspaces":[]})");
  // Encoding does not validate: an empty name is written even though decoding refuses it. Unset
  // optional fields are left out.
  EXPECT_EQ(CompanionWire::encode(CompanionWorkspaceCreateRequest{.name = ""}), R"({"name":""})");
  // Unlike an unset flag, an explicit false is written.
  EXPECT_EQ(CompanionWire::encode(CompanionWorkspaceCreateRequest{.name = "n", .replacePublisher = false}),
            R"({"name":"n","replacePublisher":false})");
  EXPECT_EQ(toString(CompanionEmailStartRequest::Client::ios), "ios");
  // Role names are case-sensitive, so "Owner" does not parse.
  EXPECT_FALSE(parseEnum<CompanionWorkspaceMembership::Role>("Owner"));

  // Round trips use values the decoder accepts, including a lower-case unhyphenated code and an
  // empty-free set of optional fields.
  testing::expectRoundTrip(
      CompanionEmailStartRequest{.email = "ana@example.org", .client = CompanionEmailStartRequest::Client::web});
  testing::expectRoundTrip(CompanionEmailStartResponse{.challengeID = "ch_9", .expiresAt = at(1769850000)});
  testing::expectRoundTrip(CompanionEmailVerifyRequest{.challengeID = "ch_9", .code = "abcd2345"});
  testing::expectRoundTrip(CompanionEmailVerifyResponse{
      .accountID = "acc_1", .workspaces = {{"ws_1", CompanionWorkspaceMembership::Role::member}}});
  testing::expectRoundTrip(
      CompanionWorkspaceCreateRequest{.name = "Home", .replacePublisher = true, .workspaceID = "ws_7"});
  testing::expectRoundTrip(CompanionWorkspaceCreateResponse{
      .workspaceID = "ws_1", .publisherID = "pub_1", .publisherToken = "mwp_" + std::string(43, 'x')});
}

}  // namespace
}  // namespace marlowick::wire
