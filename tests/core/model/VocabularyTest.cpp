/*
 * Checks that the shared enums map to and from their exact lowercase strings. It also checks that
 * parseEnum accepts a string only within its own type, and that decoding an unknown, empty or
 * non-string value throws instead of picking a default. names turns a list of enum values into
 * their strings, so a whole ordered vocabulary can be compared in one expectation.
 */
#include <gtest/gtest.h>

#include "core/model/Vocabulary.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

template <class E>
std::vector<std::string_view> names(const auto& cases) {
  std::vector<std::string_view> out;
  for (E value : cases) out.push_back(toString(value));
  return out;
}

TEST(Vocabulary, CoreEnumsTravelAsTheirStrings) {
  EXPECT_EQ(names<TaskOwner>(kAllTaskOwners), (std::vector<std::string_view>{"agent", "human"}));
  EXPECT_EQ(
      names<EndingReason>(kAllEndingReasons),
      (std::vector<std::string_view>{"completed", "review", "decision", "blocked", "paused", "interrupted", "failed"}));
  EXPECT_EQ(json::encode(SessionTrackingDecision::declined, json::JsonStyle::store()), "\"declined\"");
  EXPECT_EQ(json::decodeText<SessionTrackingDecision>("\"accepted\""), SessionTrackingDecision::accepted);
}

TEST(Vocabulary, SharedStringsStayInTheirOwnType) {
  // The same string parses in more than one enum, each to its own type's value.
  EXPECT_EQ(parseEnum<SessionTrackingDecision>("pending"), SessionTrackingDecision::pending);
  EXPECT_EQ(parseEnum<TodoStatus>("pending"), TodoStatus::pending);
  EXPECT_EQ(parseEnum<EndingReason>("blocked"), EndingReason::blocked);
  // Matching is case-sensitive, so a capitalised spelling is refused.
  EXPECT_FALSE(parseEnum<TaskOwner>("Agent"));
  EXPECT_FALSE(parseEnum<EndingReason>("finished"));  // a run status, not an ending reason
}

TEST(Vocabulary, UnknownOrMistypedValuesNeverDefault) {
  EXPECT_THROW(json::decodeText<TaskOwner>("\"robot\""), json::DecodeError);
  EXPECT_THROW(json::decodeText<EndingReason>("\"\""), json::DecodeError);
  EXPECT_THROW(json::decodeText<SessionTrackingDecision>("0"), json::DecodeError);
}

}  // namespace
}  // namespace marlowick
