/*
 * Checks the pairing-token records: where the token response refuses to decode, what the empty
 * request accepts, and how the invalidation count is read. Pattern refusals here use the "field
 * does not match pattern" form, which quotes no value, unlike the device records. The paired edits
 * fix the order: unknown keys first, then tokenID, token and workspaceID.
 */
#include <gtest/gtest.h>

#include "wire/CompanionPairingToken.h"
#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::refusal;
using testing::unknownField;

// Expected outcome for a case that must decode rather than be refused.
const std::string kDecoded = "decoded";

// Builds the refusal text that names the field and its pattern but not the offending value.
std::string unquoted(const char* label, std::string_view pattern) {
  return std::string(label) + " does not match " + std::string(pattern);
}

TEST(CompanionPairingToken, ResponseRefusals) {
  const std::string badToken = unquoted("token", CompanionPairingTokenResponse::tokenPattern);
  const std::string badTokenID = unquoted("tokenID", CompanionPairingTokenResponse::tokenIDPattern);
  // expiresAt is set far in the past and still decodes, so decoding does not compare the expiry
  // with the clock. The token is "mwq_" plus exactly 43 characters: 42 or 44 are refused, as are
  // "+", "/" and "=" padding. The tokenID body may be 1 to 64 characters.
  CompanionPairingTokenResponse valid{
      .tokenID = "pt_1", .token = "mwq_" + std::string(43, 'Q'), .workspaceID = "ws_1", .expiresAt = at(1000)};
  expectRefusals(valid,
                 {
                     {"expired long ago", [](object&) {}, kDecoded},
                     {"longest token ID", [](object& o) { o["tokenID"] = "pt_" + std::string(64, 'a'); }, kDecoded},
                     {"token ID 65", [](object& o) { o["tokenID"] = "pt_" + std::string(65, 'a'); }, badTokenID},
                     {"token ID empty body", [](object& o) { o["tokenID"] = "pt_"; }, badTokenID},
                     {"token 42", [](object& o) { o["token"] = "mwq_" + std::string(42, 'Q'); }, badToken},
                     {"token 44", [](object& o) { o["token"] = "mwq_" + std::string(44, 'Q'); }, badToken},
                     {"token plus", [](object& o) { o["token"] = "mwq_+" + std::string(42, 'Q'); }, badToken},
                     {"token slash", [](object& o) { o["token"] = "mwq_/" + std::string(42, 'Q'); }, badToken},
                     {"token padding", [](object& o) { o["token"] = "mwq_" + std::string(42, 'Q') + "="; }, badToken},
                     {"token ID before token",
                      [](object& o) {
                        // Both fields are bad, and the tokenID refusal wins because tokenID is
                        // checked first.
                        o["tokenID"] = "pt_";
                        o["token"] = "x";
                      },
                      badTokenID},
                     {"workspace named without its value", [](object& o) { o["workspaceID"] = "ws_a.b"; },
                      unquoted("workspaceID", CompanionPattern::workspaceID)},
                     {"extra null key before a missing field",
                      [](object& o) {
                        // An unknown key is reported even when its value is null, and before the
                        // missing token.
                        o["label"] = nullptr;
                        o.erase("token");
                      },
                      unknownField("label")},
                     {"missing token", [](object& o) { o.erase("token"); }, "<key not found: token>"},
                 });
}

TEST(CompanionPairingToken, RequestAndInvalidation) {
  // The request has no fields: it encodes to an empty object and decodes from one.
  EXPECT_EQ(CompanionWire::encode(CompanionPairingTokenRequest{}), "{}");
  EXPECT_EQ(refusal<CompanionPairingTokenRequest>("{}"), kDecoded);
  // Of two unknown keys, "beta" is reported although "zeta" comes first in the text, so unknown
  // keys are checked in sorted order.
  EXPECT_EQ(refusal<CompanionPairingTokenRequest>(R"({"zeta":1,"beta":null})"), unknownField("beta"));
  // An array where the request's object is expected is a type mismatch with an empty coding path.
  EXPECT_EQ(refusal<CompanionPairingTokenRequest>("[]"), "<type mismatch: >");

  // Zero is accepted. A negative count fails the record's own check. A fraction, or a value below
  // the signed 64-bit minimum, fails in the number reader before that check, and a string is a
  // type mismatch at the field's path.
  EXPECT_EQ(refusal<CompanionPairingTokenInvalidateResponse>(R"({"invalidated":0})"), kDecoded);
  EXPECT_EQ(refusal<CompanionPairingTokenInvalidateResponse>(R"({"invalidated":-1})"),
            "invalidated must not be negative");
  EXPECT_EQ(refusal<CompanionPairingTokenInvalidateResponse>(R"({"invalidated":1.5})"),
            "number is not an integer in range");
  EXPECT_EQ(refusal<CompanionPairingTokenInvalidateResponse>(R"({"invalidated":-9223372036854775809})"),
            "number is not an integer in range");
  EXPECT_EQ(refusal<CompanionPairingTokenInvalidateResponse>(R"({"invalidated":"3"})"), "<type mismatch: invalidated>");
  EXPECT_EQ(CompanionWire::encode(CompanionPairingTokenInvalidateResponse{.invalidated = 3}), R"({"invalidated":3})");

  // A token of 43 hyphens round-trips, so "-" belongs to the token alphabet even though "+" and
  // "/" do not.
  testing::expectRoundTrip(CompanionPairingTokenResponse{
      .tokenID = "pt_1", .token = "mwq_" + std::string(43, '-'), .workspaceID = "ws_1", .expiresAt = at(1769850000)});
}

}  // namespace
}  // namespace marlowick::wire
