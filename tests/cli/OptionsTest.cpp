/*
 * Tests the CLI's token-level option readers. These are value, values, flag, integer and number
 * parsing, the prune age limit, ask flag assembly and enum reading. Each table row carries a label
 * or its input, which is streamed into the failure message so a failing row can be identified. The
 * readers search the raw argument list without any notion of which tokens are values, so one token
 * can count both as a value and as an option name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/CLIError.h"
#include "cli/Options.h"

namespace marlowick::MarlowickCLI {
namespace {

using Strings = std::vector<std::string>;

// An expected value of nullopt means the option counts as absent; an empty string means present
// with an empty value.
struct ValueCase {
  const char* label;
  Arguments arguments;
  const char* name;
  std::optional<std::string> expected;
};

// The rules are: first occurrence only, the very next token whatever it looks like, no
// "--name=value" form, case-sensitive names, and element 0 searched like any other.
TEST(OptionsTest, ValueTakesTheTokenAfterTheFirstOccurrence) {
  const ValueCase cases[] = {
      {"plain", {"get-plan", "--plan-id", "p1"}, "--plan-id", "p1"},
      {"first occurrence wins", {"x", "--plan-id", "a", "--plan-id", "b"}, "--plan-id", "a"},
      {"first wins even when empty", {"x", "--plan-id", "", "--plan-id", "b"}, "--plan-id", ""},
      {"last position is absent", {"x", "--plan-id"}, "--plan-id", std::nullopt},
      {"first in last position hides nothing", {"x", "--a", "--plan-id"}, "--plan-id", std::nullopt},
      {"missing", {"x", "--other", "v"}, "--plan-id", std::nullopt},
      {"a value may be an option name", {"x", "--message", "--plan-id", "p"}, "--message", "--plan-id"},
      {"that option name still counts", {"x", "--message", "--plan-id", "p"}, "--plan-id", "p"},
      {"flag in value position", {"prune", "--older-than-hours", "--dry-run"}, "--older-than-hours", "--dry-run"},
      {"no equals form", {"x", "--plan-id=p"}, "--plan-id", std::nullopt},
      {"case matters", {"x", "--Plan-Id", "p"}, "--plan-id", std::nullopt},
      {"element 0 is searched too", {"--plan-id", "p"}, "--plan-id", "p"},
      {"value is not trimmed", {"x", "--message", " hi "}, "--message", " hi "},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.name, c.arguments), c.expected) << c.label;
}

// A value equal to the option name is itself an occurrence. In "--evidence --evidence x", the
// first occurrence yields "--evidence" and the second yields "x".
TEST(OptionsTest, ValuesCollectsEveryOccurrence) {
  struct Case {
    const char* label;
    Arguments arguments;
    Strings expected;
  } cases[] = {
      {"in order", {"update-task", "--evidence", "a", "--x", "--evidence", "b"}, {"a", "b"}},
      {"a value equal to the name is an occurrence", {"u", "--evidence", "--evidence", "x"}, {"--evidence", "x"}},
      {"last position adds nothing", {"u", "--evidence", "a", "--evidence"}, {"a"}},
      {"none", {"u"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(values("--evidence", c.arguments), c.expected) << c.label;
}

// A flag matches its exact token anywhere, even in another option's value position; "--force=yes"
// and "--FORCE" do not match.
TEST(OptionsTest, FlagIsPresentAnywhere) {
  EXPECT_TRUE(flag("--dry-run", {"prune", "--older-than-hours", "--dry-run"}));
  EXPECT_TRUE(flag("--force", {"--force"}));
  EXPECT_FALSE(flag("--force", {"delete-plan", "--force=yes", "--FORCE"}));
}

// Accepted input is one optional sign followed by ASCII decimal digits, with leading zeros allowed
// and the full int64 range. "9223372036854775808" is one past the maximum and is refused rather
// than wrapped.
TEST(OptionsTest, IntegerReading) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"-12", -12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"1.0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"abc", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(readInteger(std::string_view(c.text)), c.expected) << '"' << c.text << '"';
  // The overload taking an optional string treats an absent option as unreadable.
  EXPECT_EQ(readInteger(std::optional<std::string>()), std::nullopt);
}

// The reader accepts hex floats, exponents and a leading dot. Whitespace and a decimal comma are
// refused. A result outside the double range in either direction is refused: "1e400" overflows and
// "1e-400" underflows to zero.
TEST(OptionsTest, NumberReading) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"1.5", 1.5},
      {"0.5", 0.5},
      {"0x1p0", 1.0},
      {"-2", -2.0},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"1e400", std::nullopt},   // overflows, reported as out of range
      {"1e-400", std::nullopt},  // underflows to zero, reported as out of range
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1 ", std::nullopt},
      {"soon", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readNumber(c.text), c.expected) << '"' << c.text << '"';
  // The conversion's own spellings of the special values are numbers too.
  EXPECT_EQ(readNumber("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(readNumber("-Infinity"), -std::numeric_limits<double>::infinity());
  ASSERT_TRUE(readNumber("nan").has_value());
  EXPECT_TRUE(std::isnan(*readNumber("nan")));
  // A result below the normal range that is not zero still counts.
  ASSERT_TRUE(readNumber("1e-310").has_value());
  EXPECT_GT(*readNumber("1e-310"), 0);
}

// The limit is hours times 3600, so 1.5 gives 5400 and "0x1p0" gives 1 × 3600 = 3600. Any absent
// or unreadable value, including an out-of-range one or a flag taken as the value, falls back to
// 24 hours, 86400.
TEST(OptionsTest, PruneAgeLimit) {
  struct Case {
    Arguments arguments;
    double expected;
  } cases[] = {
      {{"prune"}, 86400},
      {{"prune", "--older-than-hours", "1.5"}, 5400},
      {{"prune", "--older-than-hours", "0.5"}, 1800},
      {{"prune", "--older-than-hours", "0x1p0"}, 3600},
      {{"prune", "--older-than-hours", "1e400"}, 86400},
      {{"prune", "--older-than-hours", ""}, 86400},
      {{"prune", "--older-than-hours", " 2"}, 86400},
      {{"prune", "--older-than-hours", "soon"}, 86400},
      {{"prune", "--older-than-hours", "--dry-run"}, 86400},
      {{"prune", "--older-than-hours"}, 86400},
  };
  // Each case prints its last argument, which is the value under test or the option name when no
  // value follows.
  for (const auto& c : cases) EXPECT_EQ(pruneAgeLimit(c.arguments), c.expected) << c.arguments.back();
  // A huge finite number of hours overflows to an infinite limit, which the
  // store reads as "older than anything"; it reaches no clock arithmetic here.
  EXPECT_EQ(pruneAgeLimit({"prune", "--older-than-hours", "1e306"}), std::numeric_limits<double>::infinity());
}

// The ask keeps the text untrimmed, keeps empty options in order, and leaves location absent when
// --ask-where is missing. An empty --ask text is still an ask.
TEST(OptionsTest, AskFlagsBuildTheAskAsGiven) {
  auto ask = askFlags({"update-task", "--ask", " Which? ", "--ask-kind", "decide", "--ask-option", "a", "--ask-option",
                       "", "--ask-where", "session"});
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->text, " Which? ");
  EXPECT_EQ(ask->kind, AskKind::decide);
  EXPECT_EQ(ask->options, (Strings{"a", ""}));
  EXPECT_EQ(ask->location, "session");

  auto bare = askFlags({"finish-run", "--ask", "", "--ask-kind", "check"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, "");
  EXPECT_TRUE(bare->options.empty());
  EXPECT_EQ(bare->location, std::nullopt);

  // Without any ask flag there is no ask at all, rather than a refusal.
  EXPECT_EQ(askFlags({"update-task", "--message", "x"}), std::nullopt);
}

// Any of --ask-kind, --ask-option or --ask-where without --ask gives needsAsk. --ask without a
// readable kind gives needsKind. That covers a miscased kind and a kind with no value after it.
TEST(OptionsTest, AskFlagsRefusals) {
  const std::string needsAsk =
      "--ask-kind, --ask-option and --ask-where need --ask \"<what you need from the person>\"";
  const std::string needsKind = "--ask requires --ask-kind decide|check|unblock";
  struct Case {
    Arguments arguments;
    std::string message;
  } cases[] = {
      {{"u", "--ask-kind", "decide"}, needsAsk},
      {{"u", "--ask-option", "a"}, needsAsk},
      {{"u", "--message", "--ask-where"}, needsAsk},  // an option name even as a value
      {{"u", "--ask", "Why?"}, needsKind},
      {{"u", "--ask", "Why?", "--ask-kind", "Decide"}, needsKind},
      {{"u", "--ask", "Why?", "--ask-kind"}, needsKind},
  };
  for (const auto& c : cases) {
    try {
      askFlags(c.arguments);
      // Reaching this line means askFlags returned instead of throwing. The message names the
      // first argument after the command.
      ADD_FAILURE() << "accepted " << c.arguments[1];
    } catch (const CLIError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Enum names must match the wire spelling exactly; snake_case maps to the camelCase enumerators,
// and an absent option reads as nullopt.
TEST(OptionsTest, EnumerationsAreExact) {
  EXPECT_EQ(readEnum<TodoStatus>(std::optional<std::string>("in_progress")), TodoStatus::inProgress);
  EXPECT_EQ(readEnum<TodoStatus>(std::optional<std::string>("Completed")), std::nullopt);
  EXPECT_EQ(readEnum<RunStatus>(std::optional<std::string>("waiting_for_user")), RunStatus::waitingForUser);
  EXPECT_EQ(readEnum<EndingReason>(std::optional<std::string>()), std::nullopt);
}

}  // namespace
}  // namespace marlowick::MarlowickCLI
