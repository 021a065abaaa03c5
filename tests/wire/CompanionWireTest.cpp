/*
 * Checks the companion wire codec's text rules. Timestamps are formatted to whole seconds and
 * parsed only in the strict UTC form that ends in Z. String lengths are counted in Unicode
 * scalars, and encoding yields compact JSON with keys sorted at every depth. Each test calls the
 * static CompanionWire functions directly or through the testing helpers, which go through JSON
 * text.
 */
#include <gtest/gtest.h>

#include "wire/CompanionWire.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using testing::at;
using testing::refusal;

TEST(CompanionWireCodec, FormatsWholeSecondsAndParsesOnlyTheContractForm) {
  // This is 999 ms past a whole second, so the formatted string on the next line shows that
  // fractions are dropped, not rounded up to the next second.
  Timestamp almostNext = timestamp::fromUnixSeconds(std::int64_t{1769850300}) + std::chrono::milliseconds(999);
  EXPECT_EQ(CompanionWire::formatTimestamp(almostNext), "2026-01-31T09:05:00Z");
  EXPECT_EQ(CompanionWire::parseTimestamp("2026-01-31T09:05:00Z"), at(1769850300));
  // A fractional part is kept on parse: .5 adds 500 ms to the whole-second instant.
  EXPECT_EQ(CompanionWire::parseTimestamp("2026-01-31T09:05:00.5Z"), at(1769850300) + std::chrono::milliseconds(500));
  // Nine fraction digits are accepted, while the refused list below shows that ten are not.
  EXPECT_TRUE(CompanionWire::parseTimestamp("2026-01-31T09:05:00.123456789Z"));
  // Each refused form breaks one rule: a numeric offset, a lowercase z or t, a space separator,
  // missing seconds, hour 24, second 60, ten fraction digits, month 13, a day past the month's
  // end, a trailing newline, or empty text.
  for (const char* text :
       {"2026-01-31T09:05:00+00:00", "2026-01-31T09:05:00z", "2026-01-31 09:05:00Z", "2026-01-31T09:05Z",
        "2026-01-31T24:00:00Z", "2026-01-31T23:59:60Z", "2026-01-31T09:05:00.1234567890Z", "2026-13-01T00:00:00Z",
        "2026-02-30T00:00:00Z", "2026-01-31t09:05:00Z", "2026-01-31T09:05:00Z\n", ""}) {
    EXPECT_FALSE(CompanionWire::parseTimestamp(text)) << text;
  }
}

TEST(CompanionWireCodec, RefusesTimestampsInsideMessages) {
  std::string valid = CompanionWire::encode(testing::run("r1"));
  for (const char* text : {"2026-01-31T09:05:00+00:00", "2026-01-31 09:05:00Z", "2026-01-31T09:05:00.1234567890Z"}) {
    // Each bad form goes into an encoded run's lastActivityAt, so the refusal comes from decoding
    // inside a message, and the message quotes the offending text.
    std::string bad = testing::edited(testing::run("r1"), [&](boost::json::object& o) { o["lastActivityAt"] = text; });
    EXPECT_EQ(refusal<CompanionWireRun>(bad),
              "expected an RFC 3339 UTC timestamp ending in Z, got " + std::string(text));
  }
  std::string number = testing::edited(testing::run("r1"), [](boost::json::object& o) { o["lastActivityAt"] = 1; });
  // A number where a timestamp string belongs is a platform type mismatch, not the contract's
  // timestamp message.
  EXPECT_EQ(refusal<CompanionWireRun>(number), "<type mismatch: lastActivityAt>");
  // The unedited encoding decodes, so the refusals above come from the edits alone.
  EXPECT_EQ(refusal<CompanionWireRun>(valid), "decoded");
}

TEST(CompanionWireCodec, CountsUnicodeScalars) {
  struct Case {
    const char* text;
    std::int64_t length;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"\u00e9", 1}, Case{"e\u0301", 2}, Case{"\U0001F1EB\U0001F1F7", 2}, Case{"word", 4}}) {
    EXPECT_EQ(CompanionWire::codePointLength(c.text), c.length) << c.text;
  }
}

TEST(CompanionWireCodec, EncodesSortedCompactWithPlainSlashes) {
  CompanionWirePlan plan = testing::githubPlan();
  plan.github->issueURL = "https://github.com/acme/repo/issues/7";
  plan.todos[0].ask = CompanionWireAsk{.kind = AskKind::check, .text = "Which one?", .options = {{"a", "b"}}};
  std::string text = CompanionWire::encode(plan);
  // The URL must appear with its slashes unescaped.
  EXPECT_NE(text.find("\"https://github.com/acme/repo/issues/7\""), std::string::npos) << text;
  // Reparsing and reserializing with boost::json gives back the same text only if the encoder
  // wrote no extra whitespace.
  EXPECT_EQ(boost::json::serialize(boost::json::parse(text)), text) << "no insignificant whitespace";

  // Every object, at every depth, lists its keys in ascending byte order.
  std::function<void(const boost::json::value&)> expectSorted = [&](const boost::json::value& v) {
    if (v.is_object()) {
      std::string previous;
      for (const auto& member : v.as_object()) {
        // previous starts empty, so the first key passes unless it is itself empty; equal
        // neighbours would fail as well as descending ones.
        EXPECT_LT(previous, std::string(member.key())) << text;
        previous = member.key();
        expectSorted(member.value());
      }
    } else if (v.is_array()) {
      for (const auto& element : v.as_array()) expectSorted(element);
    }
  };
  expectSorted(boost::json::parse(text));

  // The second argument asks for pretty output; the newline check shows it differs, and it still
  // decodes to the same plan.
  std::string pretty = CompanionWire::encode(plan, true);
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_EQ(CompanionWire::decode<CompanionWirePlan>(pretty), plan);
}

}  // namespace
}  // namespace marlowick::wire
