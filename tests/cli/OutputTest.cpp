/*
 * Checks the CLI's JSON rendering: pretty printing, key order, escaping, timestamp precision and
 * the forms for absent or empty values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "cli/Output.h"
#include "cli/Results.h"
#include "core/model/Plan.h"

namespace marlowick::MarlowickCLI {
namespace {

TEST(OutputTest, RendersPrettySortedWithEscapedSlashesAndWholeSeconds) {
  // The two nullopt fields are omitted from the output. The fractional timestamp shows how
  // sub-second precision is dropped.
  SessionTracking tracking{"codex",      "s/1",        SessionTrackingDecision::accepted,        "local:p",
                           std::nullopt, std::nullopt, timestamp::fromUnixSeconds(1769850300.75)};
  Status status{TrackingSettings{true}, tracking};
  // Keys are sorted and separated by " : ". "/" is escaped as "\/". 1769850300.75 prints as
  // 09:05:00Z with the .75 dropped. The output ends with a newline.
  EXPECT_EQ(renderJSON(status),
            "{\n"
            "  \"session\" : {\n"
            "    \"client\" : \"codex\",\n"
            "    \"decision\" : \"accepted\",\n"
            "    \"planID\" : \"local:p\",\n"
            "    \"sessionID\" : \"s\\/1\",\n"
            "    \"updatedAt\" : \"2026-01-31T09:05:00Z\"\n"
            "  },\n"
            "  \"settings\" : {\n"
            "    \"askAtSessionStart\" : true\n"
            "  }\n"
            "}\n");
}

TEST(OutputTest, AbsentValuesAndEmptyLists) {
  // An absent session is omitted from its parent object instead of being printed as null.
  EXPECT_EQ(renderJSON(Status{}), "{\n  \"settings\" : {\n    \"askAtSessionStart\" : false\n  }\n}\n");
  // A top-level empty optional renders as null, and an empty vector renders as [].
  EXPECT_EQ(renderJSON(std::optional<SessionTracking>()), "null\n");
  EXPECT_EQ(renderJSON(std::vector<Plan>()), "[]\n");
}

}  // namespace
}  // namespace marlowick::MarlowickCLI
