/*
 * Checks how the relay's two reply bodies, the batch acknowledgement and the error body, are
 * decoded, refused and encoded. Each table row pairs JSON text with the string refusal returns for
 * it: "decoded" when the text is accepted, otherwise the refusal message. Rows that break two
 * rules at once therefore pin down which rule is checked first. The last test fixes the error-code
 * spellings and their order, the encoded form and round trips.
 */
#include <gtest/gtest.h>

#include "wire/CompanionBatchAck.h"
#include "wire/CompanionErrorBody.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using testing::refusal;

// One table row: the JSON text to decode and the string refusal is expected to return for it.
struct Case {
  std::string text;
  std::string expected;
};

TEST(CompanionBatchAck, RefusalsInOrder) {
  // Sixty-four characters after "c_" is the longest cursor the {1,64} pattern allows, so the
  // second row sits exactly on the upper bound.
  const std::string suffix64(64, 'z');
  // The rows with two faults fix the order. -1 with the too-short cursor "c_" shows
  // acceptedThroughSequence is checked before the cursor pattern. [0,0] breaks both the >= 1 rule
  // and uniqueness, and the range message wins. An unknown key is refused even when its value is
  // null.
  for (const Case& c : {
           // A zero acceptedThroughSequence is accepted, and skippedSequences may be absent, null
           // or an empty list.
           Case{R"({"acceptedThroughSequence":0,"cursor":"c_1"})", "decoded"},
           Case{R"({"acceptedThroughSequence":4,"cursor":"c_)" + suffix64 + R"(","skippedSequences":null})", "decoded"},
           Case{R"({"acceptedThroughSequence":4,"cursor":"c_1","skippedSequences":[]})", "decoded"},
           Case{R"({"acceptedThroughSequence":-1,"cursor":"c_"})", "acceptedThroughSequence must be non-negative"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_"})",
                "cursor \"c_\" does not match ^c_[A-Za-z0-9_-]{1,64}$"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_a b"})",
                "cursor \"c_a b\" does not match ^c_[A-Za-z0-9_-]{1,64}$"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_1","skippedSequences":[0,0]})",
                "skippedSequences must be >= 1"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_1","skippedSequences":[3,3]})",
                "skippedSequences must be unique"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_1","skippedSequences":["3"]})",
                "<type mismatch: skippedSequences[0]>"},
           Case{R"({"acceptedThroughSequence":1,"cursor":"c_1","extra":null})",
                "unknown field \"extra\" is not part of the companion wire contract"},
       }) {
    EXPECT_EQ(refusal<CompanionBatchAck>(c.text), c.expected) << c.text;
  }
}

TEST(CompanionErrorBody, RefusalsInOrder) {
  // One message covers both directions of the rule: sequence_gap without expectedSequence, and
  // conflict with one.
  const std::string forbidden = "expectedSequence is required for sequence_gap and forbidden otherwise";
  std::string astral;
  // Each U+1F600 is one code point but four UTF-8 bytes, so 500 of them are 2000 bytes yet exactly
  // at the 500-code-point message limit. One extra "x" makes 501 and is refused, so the limit
  // counts code points, not bytes.
  for (int i = 0; i < 500; ++i) astral += "\U0001F600";
  for (const Case& c : {
           // An explicit null expectedSequence counts as absent, so conflict with null decodes.
           // sequence_gap with 0 passes the presence rule and then fails the range rule. Error
           // codes match case-sensitively, and a missing error key is refused as not found.
           Case{R"({"error":"rate_limited"})", "decoded"},
           Case{R"({"error":"sequence_gap","expectedSequence":12,"message":""})", "decoded"},
           Case{R"({"error":"conflict","expectedSequence":null,"message":")" + astral + R"("})", "decoded"},
           Case{R"({"error":"conflict","message":")" + astral + R"(x"})",
                "message must be 0...500 code points (was 501)"},
           Case{R"({"error":"sequence_gap"})", forbidden},
           Case{R"({"error":"conflict","expectedSequence":3})", forbidden},
           Case{R"({"error":"sequence_gap","expectedSequence":0})", "expectedSequence must be >= 1"},
           Case{R"({"error":"SEQUENCE_GAP","expectedSequence":1})",
                "cannot initialize from invalid value \"SEQUENCE_GAP\""},
           Case{R"({"error":"teapot"})", "cannot initialize from invalid value \"teapot\""},
           Case{R"({"message":"x"})", "<key not found: error>"},
           Case{R"({"error":"conflict","detail":"x"})",
                "unknown field \"detail\" is not part of the companion wire contract"},
       }) {
    EXPECT_EQ(refusal<CompanionErrorBody>(c.text), c.expected) << c.text;
  }
}

TEST(CompanionRelayReplies, CodesAndRoundTrips) {
  std::vector<std::string_view> values;
  // kAllCompanionErrorCodes is walked in order, so this pins both the wire spelling of each of the
  // 14 codes and their order in that list.
  for (CompanionErrorCode code : kAllCompanionErrorCodes) values.push_back(toString(code));
  EXPECT_EQ(values, (std::vector<std::string_view>{"sequence_gap", "stale_revision", "unsupported_schema_version",
                                                   "invalid_request", "unauthorized", "revoked", "publisher_revoked",
                                                   "not_found", "conflict", "expired", "rate_limited", "csrf_rejected",
                                                   "reverification_required", "internal_error"}));
  // Parsing is case-sensitive: a capitalized spelling gives an empty result instead of matching
  // conflict.
  EXPECT_FALSE(parseEnum<CompanionErrorCode>("Conflict"));

  // Unset optional fields are left out of the encoded error body rather than written as null.
  EXPECT_EQ(CompanionWire::encode(CompanionErrorBody{.error = CompanionErrorCode::rateLimited}),
            R"({"error":"rate_limited"})");
  // An engaged but empty skippedSequences is written as [] rather than dropped, and keys come out
  // in alphabetical order.
  EXPECT_EQ(
      CompanionWire::encode(CompanionBatchAck{.acceptedThroughSequence = 2, .cursor = "c_9", .skippedSequences = {{}}}),
      R"({"acceptedThroughSequence":2,"cursor":"c_9","skippedSequences":[]})");
  testing::expectRoundTrip(CompanionBatchAck{.acceptedThroughSequence = 0, .cursor = "c_1"});
  testing::expectRoundTrip(
      CompanionBatchAck{.acceptedThroughSequence = 7, .cursor = "c_1", .skippedSequences = {{2, 5}}});
  testing::expectRoundTrip(CompanionErrorBody{.error = CompanionErrorCode::sequenceGap, .expectedSequence = 8});
  testing::expectRoundTrip(
      CompanionErrorBody{.error = CompanionErrorCode::csrfRejected, .message = "Sign in again / retry"});
}

}  // namespace
}  // namespace marlowick::wire
