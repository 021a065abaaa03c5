#include <gtest/gtest.h>

#include "core/model/IssueCreation.h"
#include "core/model/Plan.h"
#include "core/model/SyncBatch.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

const Timestamp kMade = timestamp::fromUnixSeconds(std::int64_t{1700000000});

Plan localPlan(std::vector<Todo> todos) {
  return Plan::localPlan("local:P1", "Tidy the docs", std::move(todos), "/work/docs", "key-1", 4, kMade);
}

TEST(IssueCreationTest, MadeFromThePlanWithItsProgressBody) {
  auto plan = localPlan({Todo("MW-1", "Fix links", "no 404", TodoStatus::completed), Todo("MW-2", "Add index", "")});
  auto intent = IssueCreation::make(plan, "orvendale/docs", kMade);
  EXPECT_EQ(intent.planID, "local:P1");
  EXPECT_EQ(intent.repository, "orvendale/docs");
  EXPECT_EQ(intent.title, "Tidy the docs");
  EXPECT_EQ(intent.body, SyncBatch::make(plan, {}).body);
  EXPECT_EQ(intent.planRevision, 4);
  EXPECT_EQ(intent.createdAt, kMade);
  EXPECT_FALSE(intent.attemptedAt || intent.issueURL);
  EXPECT_EQ(intent.marker(), "<!-- marlowick-create:" + intent.id + " -->");
  EXPECT_EQ(intent.id.size(), 36u);

  auto again = IssueCreation::make(plan, "orvendale/docs", kMade);
  EXPECT_NE(again.id, intent.id);
  again.id = intent.id;
  EXPECT_EQ(again, intent);

  EXPECT_EQ(IssueCreation::make(localPlan({}), "o/r").body, "### Marlowick progress\n\n");
}

TEST(IssueCreationTest, JsonLeavesAbsentOptionalsOut) {
  auto intent = IssueCreation::make(localPlan({}), "o/r", kMade);
  intent.id = "4F1C2B9A-0000-4000-8000-000000000001";
  EXPECT_EQ(json::encode(intent, json::JsonStyle::store()),
            R"({"id":"4F1C2B9A-0000-4000-8000-000000000001","planID":"local:P1","repository":"o\/r",)"
            R"("title":"Tidy the docs","body":"### Marlowick progress\n\n","planRevision":4,)"
            R"("createdAt":"2023-11-14T22:13:20Z"})");
  EXPECT_EQ(json::decodeText<IssueCreation>(json::encode(intent, json::JsonStyle::store())), intent);

  intent.attemptedAt = kMade + std::chrono::seconds(5);
  intent.issueURL = "https://github.com/o/r/issues/9";
  EXPECT_EQ(json::decodeText<IssueCreation>(json::encode(intent, json::JsonStyle::cli())), intent);
  EXPECT_EQ(json::decodeText<IssueCreation>(json::encode(intent, json::JsonStyle::mcp()),
                                            {.dates = json::DateReading::secondsSince2001}),
            intent);
}

TEST(IssueCreationTest, DecodingRequiresTheSevenKeys) {
  const std::string base =
      R"({"id":"I","planID":"P","repository":"o/r","title":"T","body":"B","createdAt":"2023-11-14T22:13:20Z")";
  auto withNullURL = json::decodeText<IssueCreation>(base + R"(,"planRevision":2,"issueURL":null,"extra":1})");
  EXPECT_EQ(withNullURL.planRevision, 2);
  EXPECT_FALSE(withNullURL.issueURL);
  EXPECT_THROW(json::decodeText<IssueCreation>(base + "}"), json::DecodeError);
  EXPECT_THROW(json::decodeText<IssueCreation>(base + R"(,"planRevision":2.5})"), json::DecodeError);
  EXPECT_THROW(json::decodeText<IssueCreation>(base + R"(,"planRevision":null})"), json::DecodeError);
}

}  // namespace
}  // namespace marlowick
