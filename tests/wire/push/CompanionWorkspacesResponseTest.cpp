/*
 * Tests decoding and encoding of the workspaces list response. A helper builds lists of any length
 * whose first entry comes from raw JSON text. Each refusal case compares the decode outcome text,
 * pinning the 50-entry limit, that entries are validated before the list is counted, that
 * duplicate workspaces are accepted, and the distinct messages for a null, a mistyped and a
 * missing list.
 */
#include <gtest/gtest.h>

#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"
#include "wire/push/CompanionWorkspacesResponse.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::refusal;

// Builds count entries. Entry 0 is parsed from first, so a case can plant one malformed entry; the
// rest are ws_1, ws_2 and onward with role member.
std::string workspaces(std::size_t count, const std::string& first = R"({"workspaceID":"ws_0","role":"owner"})") {
  array list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(i == 0 ? boost::json::parse(first)
                          : boost::json::value(object{{"workspaceID", "ws_" + std::to_string(i)}, {"role", "member"}}));
  }
  return boost::json::serialize(object{{"workspaces", list}});
}

TEST(CompanionWorkspacesResponse, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The 51-entry list with a bad first entry reports the workspaceID pattern, not the count, so
  // entries are validated before the list length is checked.
  for (const Case& c : {
           Case{"none", R"({"workspaces":[]})", "decoded"},
           Case{"50", workspaces(50), "decoded"},
           Case{"51", workspaces(51), "workspaces must contain at most 50 entries"},
           Case{"bad role in a short list", workspaces(2, R"({"workspaceID":"ws_0","role":"admin"})"),
                "cannot initialize from invalid value \"admin\""},
           Case{"bad workspace in a short list", workspaces(2, R"({"workspaceID":"ws-0","role":"owner"})"),
                testing::patternMessage("workspaceID", "ws-0", CompanionPattern::workspaceID)},
           Case{"bad entry in 51", workspaces(51, R"({"workspaceID":"ws-0","role":"owner"})"),
                testing::patternMessage("workspaceID", "ws-0", CompanionPattern::workspaceID)},
           Case{"duplicates",
                R"({"workspaces":[{"workspaceID":"ws_1","role":"owner"},)"
                R"({"workspaceID":"ws_1","role":"owner"}]})",
                "decoded"},
           Case{"cursor beside", R"({"workspaces":[],"cursor":"c_1"})", testing::unknownField("cursor")},
           Case{"null list", R"({"workspaces":null})", "<value not found: workspaces>"},
           Case{"object for list", R"({"workspaces":{}})", "<type mismatch: workspaces>"},
           Case{"no list", R"({})", "<key not found: workspaces>"},
       }) {
    EXPECT_EQ(refusal<CompanionWorkspacesResponse>(c.text), c.expected) << c.name;
  }
}

TEST(CompanionWorkspacesResponse, EncodesAndRoundTrips) {
  // An empty default still writes the workspaces key; the round trip below keeps two entries for
  // the same workspace with different roles.
  EXPECT_EQ(CompanionWire::encode(CompanionWorkspacesResponse{}), R"({"workspaces":[]})");
  testing::expectRoundTrip(
      CompanionWorkspacesResponse{.workspaces = {{"ws_1", CompanionWorkspaceMembership::Role::owner},
                                                 {"ws_1", CompanionWorkspaceMembership::Role::member}}});
}

}  // namespace
}  // namespace marlowick::wire
