/*
 * Checks that status enums parse only from their exact snake_case strings, encode as JSON strings,
 * and refuse numbers or unknown names. It also covers a few CompanionWire timestamp and length
 * cases reached through the platform json layer.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"
#include "wire/CompanionWire.h"
#include "wire/Status.h"

namespace marlowick::wire {
namespace {

TEST(Status, ParsesOnlyExactStrings) {
  EXPECT_EQ(parseEnum<TodoStatus>("in_progress"), TodoStatus::inProgress);
  EXPECT_EQ(parseEnum<RunStatus>("waiting_for_user"), RunStatus::waitingForUser);
  // Case, spacing and camelCase variants are all refused.
  for (const char* text : {"inProgress", "IN_PROGRESS", " in_progress", "in_progress ", ""}) {
    EXPECT_FALSE(parseEnum<TodoStatus>(text)) << text;
  }
  std::string full = "waiting_for_user";
  // Every proper prefix of the name, the empty one included, is refused, so matching is never by
  // prefix.
  for (std::size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(parseEnum<RunStatus>(full.substr(0, n)));
}

TEST(Status, EncodesAsStringsAndRefusesOthers) {
  EXPECT_EQ(json::encode(TodoStatus::inProgress, json::JsonStyle::store()), "\"in_progress\"");
  EXPECT_EQ(json::encode(PlanSource::local, json::JsonStyle::store()), "\"local\"");
  // The numeric form is refused; only the string names decode.
  EXPECT_THROW(json::decodeText<AskKind>("1"), json::DecodeError);
  EXPECT_THROW(json::decodeText<AskKind>("\"ask\""), json::DecodeError);
  std::vector<std::string_view> kinds;
  for (AskKind kind : kAllAskKinds) kinds.push_back(toString(kind));
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"decide", "check", "unblock"}));
}

TEST(CompanionWire, TimestampsAndLengths) {
  // Parsing keeps the half second, but formatting drops it.
  EXPECT_EQ(CompanionWire::formatTimestamp(*CompanionWire::parseTimestamp("2026-01-31T09:05:00.5Z")),
            "2026-01-31T09:05:00Z");
  EXPECT_FALSE(CompanionWire::parseTimestamp("2026-01-31T09:05:00+00:00"));
  EXPECT_EQ(CompanionWire::codePointLength("e\u0301"), 2);
  try {
    // The rfc3339 date reading makes the platform decoder apply the contract's timestamp rule and
    // report its message inside the DecodeError.
    json::decodeText<Timestamp>("\"2026-01-31 09:05:00Z\"", {json::DateReading::rfc3339});
    ADD_FAILURE();
  } catch (const json::DecodeError& error) {
    EXPECT_NE(
        std::string(error.what()).find("expected an RFC 3339 UTC timestamp ending in Z, got 2026-01-31 09:05:00Z"),
        std::string::npos);
  }
  // The wire encoder style leaves slashes unescaped.
  EXPECT_EQ(json::encode(std::string("https://x/y"), CompanionWire::encoderStyle(false)), "\"https://x/y\"");
}

}  // namespace
}  // namespace marlowick::wire
