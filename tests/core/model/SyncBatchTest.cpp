#include <gtest/gtest.h>

#include "core/model/SyncBatch.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

Plan twoTodoPlan() {
  return Plan::gitHubPlan(
      "orvendale/marlowick#12", "orvendale/marlowick", 12, "https://github.com/orvendale/marlowick/issues/12",
      "Ship the parser",
      {Todo("MW-1", "Write the parser", "tests pass", TodoStatus::completed),
       Todo("MW-2", "Review the wording", "approved", TodoStatus::inProgress, {}, {}, 0, {}, TaskOwner::human)},
      3, timestamp::fromUnixSeconds(std::int64_t{1700000000}), std::nullopt);
}

TEST(SyncBatchTest, BodyAndHashOfTwoTodos) {
  auto plan = twoTodoPlan();
  auto batch = SyncBatch::make(plan, {"E1", "E2"});
  // Completed gets [x] and any other status gets [ ]. Each line shows the id, an em dash, the
  // description, then the owner and the status string, and the lines are joined with no trailing
  // newline.
  EXPECT_EQ(batch.body,
            "### Marlowick progress\n\n"
            "- [x] MW-1 \u2014 Write the parser (agent, completed)\n"
            "- [ ] MW-2 \u2014 Review the wording (human, in_progress)");
  // The hash is pinned, so any change in how the body is rendered shows up here.
  EXPECT_EQ(batch.hash, "2598ac0ae96d1c316182a9578b66f314861c654a6bb26370a0ece51eb1fc0d41");
  EXPECT_EQ(batch.eventIDs, (std::vector<std::string>{"E1", "E2"}));
  EXPECT_EQ(batch.plan, plan);
}

TEST(SyncBatchTest, BodyAndHashOfPlanWithoutTodos) {
  auto plan = Plan::localPlan("local:1", "Empty", {}, std::nullopt, "key", 0, timestamp::now());
  auto batch = SyncBatch::make(plan, {});
  EXPECT_EQ(batch.body, "### Marlowick progress\n\n");
  EXPECT_EQ(batch.hash, "07a7f2068d3c7be517ecabb911ff19a9d2b71fa207d192b1085d353669a9cc3f");
}

TEST(SyncBatchTest, SkippedTodoHasAnEmptyBoxAndOwnerChangesTheHash) {
  auto plan = twoTodoPlan();
  // Skipped counts as resolved, yet it still gets an empty box.
  plan.todos[0].status = TodoStatus::skipped;
  auto skipped = SyncBatch::make(plan, {});
  EXPECT_TRUE(skipped.body.find("- [ ] MW-1 \u2014 Write the parser (agent, skipped)\n") != std::string::npos)
      << skipped.body;

  plan.todos[0].owner = TaskOwner::human;
  auto handedOver = SyncBatch::make(plan, {});
  EXPECT_NE(handedOver.hash, skipped.hash);
  // Two makes of the same plan get different ids but equal hashes, so the hash, not the id,
  // follows content.
  EXPECT_NE(handedOver.id, SyncBatch::make(plan, {}).id);
  EXPECT_EQ(handedOver.hash, SyncBatch::make(plan, {}).hash);
}

TEST(SyncBatchTest, MarkerFollowsTheConnectionGeneration) {
  auto plan = twoTodoPlan();
  auto before = SyncBatch::make(plan, {});
  EXPECT_EQ(before.marker(),
            "<!-- marlowick:orvendale/marlowick#12:" + plan.github->generation + ":" + before.hash + " -->");
  // Only the generation changes here. The hash is unaffected, but the marker embeds the generation
  // and so changes.
  plan.github->generation = "NEW-GENERATION";
  auto after = SyncBatch::make(plan, {});
  EXPECT_EQ(after.hash, before.hash);
  EXPECT_NE(after.marker(), before.marker());
}

TEST(SyncBatchTest, JsonRoundTripInEachRendering) {
  auto batch = SyncBatch::make(twoTodoPlan(), {"E1"});
  // The mcp rendering writes dates that must be read back with DateReading::secondsSince2001,
  // while the cli rendering reads back with the defaults.
  EXPECT_EQ(json::decodeText<SyncBatch>(json::encode(batch, json::JsonStyle::cli())), batch);
  EXPECT_EQ(json::decodeText<SyncBatch>(json::encode(batch, json::JsonStyle::mcp()),
                                        {.dates = json::DateReading::secondsSince2001}),
            batch);
  // An object lacking the plan is refused rather than given a default plan.
  EXPECT_THROW(json::decodeText<SyncBatch>(R"({"id":"x","eventIDs":[],"body":"","hash":""})"), json::DecodeError);
}

}  // namespace
}  // namespace marlowick
