#include <gtest/gtest.h>

#include "platform/Regex.h"

namespace marlowick {
namespace {

TEST(Regex, MatchesWholeTextsAndReturnsTheGroups) {
  Regex pattern(R"(^([a-z]+)-(\d+)(x)?$)");
  EXPECT_EQ(pattern.matchWhole("ab-12"), (std::vector<std::string>{"ab-12", "ab", "12", ""}));
  EXPECT_EQ(pattern.matchWhole("ab-12x"), (std::vector<std::string>{"ab-12x", "ab", "12", "x"}));
  // "$" would allow a final line break; the whole text must match.
  EXPECT_EQ(pattern.matchWhole("ab-12\n"), std::nullopt);
  EXPECT_EQ(pattern.matchWhole("ab-12y"), std::nullopt);
  EXPECT_EQ(Regex("^[\u2014\u2013-] (.+)$").matchWhole("\u2014 \u00e9t\u00e9"),
            (std::vector<std::string>{"\u2014 \u00e9t\u00e9", "\u00e9t\u00e9"}));
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace marlowick
