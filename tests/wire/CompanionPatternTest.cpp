/*
 * Checks the shared pattern table and the plan-ID recognizer, then the decoding order shared by
 * wire records, using CompanionBatchAck as the example. The pattern cases show that a value must
 * match as a whole, with no prefix or trailing newline. The ack cases fix the order of checks: the
 * first unknown key in sorted byte order, then fields in declaration order, then the record's
 * checks. They also cover the signed 64-bit range and how a refusal splits into kind, problem and
 * coding path.
 */
#include <gtest/gtest.h>

#include "wire/CompanionBatchAck.h"
#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using testing::refusal;

TEST(CompanionPattern, MatchesWholeValuesOnly) {
  // Sixty-four is the longest suffix the ID patterns allow; one more letter is refused.
  const std::string letters64(64, 'a');
  struct Case {
    std::string value;
    std::string_view pattern;
    bool matches;
  };
  // A trailing newline is refused, so the pattern's end anchor does not match before a final
  // newline. A leading extra character is refused as well. The dot in the issue URL must be
  // literal, and the sign-in code accepts lower case and an optional hyphen.
  for (const Case& c : {
           Case{"ev_" + letters64, CompanionPattern::eventID, true},
           Case{"ev_" + letters64 + "a", CompanionPattern::eventID, false},
           Case{"ev_", CompanionPattern::eventID, false},
           Case{"ev_a.b", CompanionPattern::eventID, false},
           Case{"ev_abc\n", CompanionPattern::eventID, false},
           Case{"xev_abc", CompanionPattern::eventID, false},
           Case{"ws_A-b_9", CompanionPattern::workspaceID, true},
           Case{"pub_x", CompanionPattern::publisherID, true},
           Case{"b_x", CompanionPattern::batchID, true},
           Case{"rs_x", CompanionPattern::resyncID, true},
           Case{"c_x", CompanionPattern::cursor, true},
           Case{"acc_x", CompanionPattern::accountID, true},
           Case{"ch_x", CompanionPattern::challengeID, true},
           Case{"dev_x", CompanionPattern::deviceID, true},
           Case{"acme/repo.js", CompanionPattern::githubRepository, true},
           Case{"acme/re/po", CompanionPattern::githubRepository, false},
           Case{"https://github.com/acme/repo/pull/12", CompanionPattern::githubIssueURL, true},
           Case{"https://githubXcom/acme/repo/issues/12", CompanionPattern::githubIssueURL, false},
           Case{"me@example.org", CompanionPattern::email, true},
           Case{"me@example", CompanionPattern::email, false},
           Case{"m e@example.org", CompanionPattern::email, false},
           Case{"amber-river-42", CompanionPattern::matchPhrase, true},
           Case{"ABCD-EFGH", CompanionPattern::signInCode, true},
           Case{"abcdefgh", CompanionPattern::signInCode, true},
           Case{"ABCD-EFGO", CompanionPattern::signInCode, false},
           Case{"mwp_" + std::string(43, 'x'), CompanionPattern::publisherToken, true},
           Case{"mwp_" + std::string(42, 'x'), CompanionPattern::publisherToken, false},
           Case{"2026-01-31T09:05:00.5Z", CompanionPattern::timestamp, true},
           Case{"2026-01-31T09:05:00Z\n", CompanionPattern::timestamp, false},
       }) {
    EXPECT_EQ(CompanionPattern::matches(c.value, c.pattern), c.matches) << c.value << " ~ " << c.pattern;
  }
  // Patterns need not come from the table.
  EXPECT_TRUE(CompanionPattern::matches("abc", "^[a-c]+$")) << "a pattern outside the table";
  // A pattern that fails to compile makes matches return false instead of throwing, since a throw
  // would fail this expectation.
  EXPECT_FALSE(CompanionPattern::matches("abc", "^[a-c+$")) << "a pattern that does not compile";
}

// A GitHub plan number must be 1 to 10 digits and not zero. A local plan's body may be 1 to 128
// characters from a set that includes ".", ":" and "-" but not a space or a newline.
TEST(CompanionPattern, RecognisesPlanIDs) {
  struct Case {
    std::string value;
    bool isPlanID;
  };
  for (const Case& c :
       {Case{"github:acme/repo#1", true}, Case{"github:acme/repo#0", false}, Case{"github:acme/repo#1234567890", true},
        Case{"github:acme/repo#12345678901", false}, Case{"local:abc.def:1-2_3", true}, Case{"local:", false},
        Case{"local:" + std::string(128, 'x'), true}, Case{"local:" + std::string(129, 'x'), false},
        Case{"local:a b", false}, Case{"local:abc\n", false}}) {
    EXPECT_EQ(CompanionPattern::isPlanID(c.value), c.isPlanID) << c.value;
  }
}

// The common recipe, shown on the acknowledgement: unknown keys first, then
// the fields in declaration order, then the record's checks.
TEST(CompanionDecoding, RefusesInTheRecipesOrder) {
  struct Case {
    const char* text;
    std::string expected;
  };
  for (const Case& c : {
           // "alpha" is reported before "zeta" whatever their order in the text, and "Zeta" before
           // "alpha" because upper case sorts first by byte. "Cursor" shows keys are
           // case-sensitive. "extra" wins over a bad cursor and a negative sequence because
           // unknown keys come first. With nothing present, acceptedThroughSequence is the missing
           // field reported, so it is read before cursor. A null value is "value not found", not
           // "key not found". The non-negative check comes before the cursor pattern check.
           // Top-level values that are not objects are a type mismatch with an empty path.
           Case{R"({"zeta":1,"alpha":2,"cursor":"c_1","acceptedThroughSequence":1})",
                "unknown field \"alpha\" is not part of the companion wire contract"},
           Case{R"({"Zeta":1,"alpha":2,"cursor":"c_1","acceptedThroughSequence":1})",
                "unknown field \"Zeta\" is not part of the companion wire contract"},
           Case{R"({"Cursor":"c_1","cursor":"c_1","acceptedThroughSequence":1})",
                "unknown field \"Cursor\" is not part of the companion wire contract"},
           Case{R"({"cursor":"bad","acceptedThroughSequence":-1,"extra":0})",
                "unknown field \"extra\" is not part of the companion wire contract"},
           Case{"{}", "<key not found: acceptedThroughSequence>"},
           Case{R"({"cursor":"c_1"})", "<key not found: acceptedThroughSequence>"},
           Case{R"({"acceptedThroughSequence":null,"cursor":"c_1"})", "<value not found: acceptedThroughSequence>"},
           Case{R"({"acceptedThroughSequence":"1","cursor":"c_1"})", "<type mismatch: acceptedThroughSequence>"},
           Case{R"({"acceptedThroughSequence":-1,"cursor":5})", "<type mismatch: cursor>"},
           Case{R"({"acceptedThroughSequence":-1,"cursor":"bad"})", "acceptedThroughSequence must be non-negative"},
           Case{"[]", "<type mismatch: >"},
           Case{"\"c_1\"", "<type mismatch: >"},
           Case{"7", "<type mismatch: >"},
       }) {
    EXPECT_EQ(refusal<CompanionBatchAck>(c.text), c.expected) << c.text;
  }
}

TEST(CompanionDecoding, RefusesNumbersOutsideTheSignedRange) {
  // Numbers above the signed maximum or above the unsigned maximum, below the signed minimum, in
  // exponent form or with a fraction all get the same range refusal. The next check shows the
  // signed maximum itself is accepted.
  for (const char* number : {"9223372036854775808", "18446744073709551616", "-9223372036854775809", "1e19", "1.5"}) {
    std::string text = std::string(R"({"cursor":"c_1","acceptedThroughSequence":)") + number + "}";
    EXPECT_EQ(refusal<CompanionBatchAck>(text), "number is not an integer in range") << number;
  }
  EXPECT_EQ(
      CompanionWire::decode<CompanionBatchAck>(R"({"cursor":"c_1","acceptedThroughSequence":9223372036854775807})")
          .acceptedThroughSequence,
      INT64_MAX);
}

TEST(CompanionDecoding, MessageFormsAndPaths) {
  std::string emptyDescription = testing::edited(testing::localPlan(), [](boost::json::object& plan) {
    plan["todos"].as_array()[1].as_object()["description"] = "";
  });
  try {
    CompanionWire::decode<CompanionWirePlan>(emptyDescription);
    ADD_FAILURE() << "decoded";
  } catch (const json::DecodeError& error) {
    EXPECT_EQ(error.kind(), json::DecodeErrorKind::dataCorrupted);
    EXPECT_EQ(error.problem(), "todo.description must be 1...4000 code points (was 0)");
    EXPECT_EQ(error.codingPath(), "todos[1]");
  }
  std::string badCursor = R"({"acceptedThroughSequence":0,"cursor":"c_a.b"})";
  // A pattern refusal in this form quotes the value and shows the full anchored expression.
  EXPECT_EQ(refusal<CompanionBatchAck>(badCursor), "cursor \"c_a.b\" does not match ^c_[A-Za-z0-9_-]{1,64}$");
  // Decoding a wire record through the generic json::decodeText throws logic_error instead of a
  // DecodeError.
  EXPECT_THROW(json::decodeText<CompanionBatchAck>(badCursor), std::logic_error)
      << "wire records need the wire's timestamp reading";
}

}  // namespace
}  // namespace marlowick::wire
