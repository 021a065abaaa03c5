/*
 * Tests the Regex wrapper: whole-match versus search, Unicode-aware classes, what a pattern that
 * fails to compile does, byte offsets from findAll(), capture groups of a whole match, and one
 * const instance shared by threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Regex.h"

namespace marlowick {
namespace {

TEST(Regex, WholeMatchNeverAbsorbsATrailingLineBreak) {
  Regex id("^ws_[a-z]+$");
  EXPECT_TRUE(id.valid());
  EXPECT_TRUE(id.matchesWhole("ws_abc"));
  EXPECT_FALSE(id.matchesWhole("ws_abc\n"));
  EXPECT_TRUE(id.contains("ws_abc\n")) << "a search lets $ stop before the line break";
  EXPECT_FALSE(id.matchesWhole("xws_abc"));
  EXPECT_TRUE(Regex("(?i)^ABC$").matchesWhole("abc"));
  EXPECT_TRUE(Regex("^[^\\s@]+$").matchesWhole("caf\u00e9"));
  EXPECT_FALSE(Regex("^[^\\s@]+$").matchesWhole("a\u3000b")) << "\\s is Unicode white space";
}

TEST(Regex, APatternThatDoesNotCompileMatchesNothing) {
  Regex broken("[a-");
  EXPECT_FALSE(broken.valid());
  EXPECT_EQ(broken.pattern(), "[a-");
  EXPECT_FALSE(broken.matchesWhole("a"));
  EXPECT_FALSE(broken.contains("a"));
  EXPECT_TRUE(broken.findAll("a").empty());
}

TEST(Regex, FindsAllWithByteOffsets) {
  // "é" and "—" take two and three bytes; offsets must count bytes, not UTF-16 units.
  std::string text = "\u00e9x\u2014xx\U0001F600x";
  std::vector<Regex::Match> found = Regex("x+").findAll(text);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(text.substr(found[0].begin, found[0].end - found[0].begin), "x");
  EXPECT_EQ(found[1], (Regex::Match{6, 8}));
  EXPECT_EQ(text.substr(found[2].begin), "x");
  EXPECT_EQ(Regex("\u2014|\U0001F600").findAll(text), (std::vector<Regex::Match>{{3, 6}, {8, 12}}));
  // Empty matches are reported too: one at 0 before "b", then "aa" at 1-3, then one at the end, 3.
  EXPECT_EQ(Regex("a*").findAll("baa"), (std::vector<Regex::Match>{{0, 0}, {1, 3}, {3, 3}}));
}

TEST(Regex, GroupsOfAWholeMatch) {
  Regex pair("(\\w+)=(\\d+)?(x)?");
  auto groups = pair.wholeMatchGroups("\u00e9t\u00e9=42");
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (Regex::Groups{Regex::Match{0, 8}, Regex::Match{0, 5}, Regex::Match{6, 8}, std::nullopt}));
  EXPECT_FALSE(pair.wholeMatchGroups("a=1 "));
  EXPECT_FALSE(Regex("[").wholeMatchGroups(""));
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  const Regex pattern("^[a-z]{2,12}-[a-z]{2,12}-[0-9]{2}$");
  std::vector<std::jthread> threads;
  std::atomic<int> matched = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) matched += pattern.matchesWhole("amber-river-42");
    });
  }
  // Clearing joins every jthread before the count is read: 4 threads times 500 matches gives 2000.
  threads.clear();
  EXPECT_EQ(matched, 2000);
}

}  // namespace
}  // namespace marlowick
