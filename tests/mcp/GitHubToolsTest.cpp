#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/store/GitHubPreferences.h"
#include "mcp/McpTesting.h"
#include "support/FakeGh.h"

namespace marlowick::MarlowickMCP {
namespace {

using testing::FakeGh;

constexpr std::string_view kLocalPlan =
    R"({"title":"Ship it","creationRequestKey":"key-1",
        "todos":[{"id":"A","description":"Build","acceptance":"builds"},{"id":"B","description":"Test"}]})";
const std::string kIssue = "https://github.com/acme/widgets/issues/7";

// The fake gh first on PATH, as the integration looks it up.
class GitHubToolsTest : public McpServerTest {
 protected:
  void SetUp() override {
    // PATH is prepended rather than replaced so other programs still resolve; an unset PATH is
    // remembered as empty, and TearDown restores it before the base teardown.
    previousPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (gh.bin().string() + ":" + previousPath_).c_str(), 1);
    planID = std::string(ok("register_local_plan", kLocalPlan).at("id").as_string());
  }
  void TearDown() override {
    ::setenv("PATH", previousPath_.c_str(), 1);
    McpServerTest::TearDown();
  }
  // args("") gives {"planID":"<id>"}; any members passed must start with a comma.
  std::string args(const std::string& members) { return "{\"planID\":\"" + planID + "\"" + members + "}"; }
  // Read after connecting, so the publish call passes the current expectedPlanRevision.
  std::int64_t revision() { return ok("get_plan", args("")).at("revision").as_int64(); }

  FakeGh gh;
  std::string planID;

 private:
  std::string previousPath_;
};

TEST_F(GitHubToolsTest, NothingIsSentWithoutExplicitApproval) {
  for (std::string_view tool : {"publish_github_snapshot", "create_connected_issue"}) {
    // An absent flag, false, the string "true" and the number 1 are all refused; only the JSON
    // boolean true counts as approval.
    for (const std::string& approval : {std::string(), std::string(",\"publish\":false"),
                                        std::string(",\"publish\":\"true\""), std::string(",\"publish\":1")}) {
      std::string arguments = args(",\"repository\":\"acme/widgets\",\"expectedPlanRevision\":0" + approval);
      EXPECT_EQ(refusal(tool, arguments), "Invalid params") << tool << approval;
    }
    // Read first: without approval even a missing plan is not looked at.
    EXPECT_EQ(refusal(tool, "{}"), "Invalid params");
  }
  // None of the refused calls ran gh or recorded an issue creation.
  EXPECT_TRUE(gh.calls().empty());
  EXPECT_FALSE(store_.read().issueCreations);
}

TEST_F(GitHubToolsTest, PreviewConnectPublishDisconnect) {
  value preview = ok("preview_github_sync", args(""));
  EXPECT_EQ(preview.at("body"),
            "### Marlowick progress\n\n- [ ] A \u2014 Build (agent, pending)\n- [ ] B \u2014 Test (agent, pending)");
  EXPECT_EQ(preview.at("expectedPlanRevision"), 0);
  EXPECT_EQ(refusal("preview_github_sync", R"({"planID":"nope"})"), "Not found: nope");

  EXPECT_EQ(ok("connect_github", args(",\"issueURL\":\"" + kIssue + "\",\"expectedPlanRevision\":0")),
            (object{{"ok", true}}));
  EXPECT_EQ(refusal("connect_github", args(",\"issueURL\":\"" + kIssue + "\",\"expectedPlanRevision\":1")),
            "Conflict: plan already connected; disconnect before replacing it");

  // The first gh call prints an empty list and the second prints the comment URL; publishing takes
  // exactly those two calls, the first with stdin from /dev/null.
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(R"({"html_url":"https://github.com/acme/widgets/issues/7#issuecomment-5"})"));
  std::int64_t current = revision();
  EXPECT_EQ(
      ok("publish_github_snapshot", args(",\"publish\":true,\"expectedPlanRevision\":" + std::to_string(current))),
      (object{{"url", kIssue + "#issuecomment-5"}}));
  ASSERT_EQ(gh.calls().size(), 2u);
  EXPECT_EQ(gh.calls()[0].stdinSource, "/dev/null");

  EXPECT_EQ(ok("disconnect_github", args(",\"expectedPlanRevision\":" + std::to_string(current))),
            (object{{"ok", true}}));
  EXPECT_TRUE(ok("get_plan", args("")).at("github").is_null());
}

// Same two-call script; the created issue becomes the plan's connection, so a second creation
// attempt is refused.
TEST_F(GitHubToolsTest, CreateConnectedIssue) {
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints("{\"html_url\":\"" + kIssue + "\"}"));
  EXPECT_EQ(ok("create_connected_issue",
               args(",\"repository\":\"acme/widgets\",\"expectedPlanRevision\":0,\"publish\":true")),
            (object{{"url", kIssue}}));
  EXPECT_EQ(ok("get_plan", args("")).at("github").at("issueURL"), value(kIssue));
  EXPECT_EQ(refusal("create_connected_issue",
                    args(",\"repository\":\"acme/widgets\",\"expectedPlanRevision\":1,\"publish\":true")),
            "Conflict: select an unconnected plan");
}

// With GitHub disabled in the saved preferences, each sending tool is refused with the disabled
// message before gh runs, while preview and disconnect still work.
TEST_F(GitHubToolsTest, TheGitHubSwitchStopsAllButDisconnect) {
  GitHubPreferences preferences;
  preferences.enabled = false;
  preferences.save(store_.url());
  const std::string disabled = "Conflict: " + std::string(GitHubPreferences::kDisabledMessage);
  EXPECT_EQ(refusal("connect_github", args(",\"issueURL\":\"" + kIssue + "\",\"expectedPlanRevision\":0")), disabled);
  EXPECT_EQ(refusal("create_connected_issue",
                    args(",\"repository\":\"acme/widgets\",\"expectedPlanRevision\":0,\"publish\":true")),
            disabled);
  EXPECT_EQ(refusal("publish_github_snapshot", args(",\"expectedPlanRevision\":0,\"publish\":true")), disabled);
  EXPECT_TRUE(ok("preview_github_sync", args("")).at("body").is_string());
  EXPECT_EQ(ok("disconnect_github", args(",\"expectedPlanRevision\":0")), (object{{"ok", true}}));
  EXPECT_TRUE(gh.calls().empty());
}

// A missing confirmTitle is Invalid params, and the title must match exactly, case and spaces
// included. An active run needs force as the boolean true, not the string "true". The summary
// lists the deleted run IDs, and the plan is gone afterwards.
TEST_F(GitHubToolsTest, DeletePlanWantsTheExactTitle) {
  EXPECT_EQ(refusal("delete_plan", R"({"planID":"nope"})"), "Not found: plan nope");
  EXPECT_EQ(refusal("delete_plan", args("")), "Invalid params");
  for (std::string_view wrong : {"ship it", "Ship it ", " Ship it"}) {
    EXPECT_EQ(refusal("delete_plan", args(",\"confirmTitle\":\"" + std::string(wrong) + "\"")),
              "Conflict: confirmTitle does not match the plan title; read get_plan and ask the user before deleting")
        << wrong;
  }
  ok("start_run", args(",\"agent\":\"codex\",\"sessionID\":\"s\",\"repositoryPath\":\"/r\""));
  EXPECT_EQ(refusal("delete_plan", args(",\"confirmTitle\":\"Ship it\",\"force\":\"true\"")),
            "Conflict: plan has an active run; finish it or delete with force");
  value summary = ok("delete_plan", args(",\"confirmTitle\":\"Ship it\",\"force\":true"));
  EXPECT_EQ(summary.at("planID"), value(planID));
  EXPECT_EQ(summary.at("runIDs").as_array().size(), 1u);
  EXPECT_EQ(refusal("get_plan", args("")), "Not found: " + planID);
}

}  // namespace
}  // namespace marlowick::MarlowickMCP
