#include <gtest/gtest.h>

#include "core/model/ModelTesting.h"
#include "core/model/Plan.h"

namespace marlowick {
namespace {

using modeltest::at;
using modeltest::storeText;

Plan sampleLocalPlan() {
  return Plan::localPlan("local:A", "Tidy up", {Todo("t1", "Sweep")}, "/w/repo", "key-1", 2,
                         at("2026-02-03T04:05:06Z"));
}

TEST(PlanJson, LocalPlanWritesNullGitHubAndEmptyFlatKeys) {
  Plan plan = sampleLocalPlan();
  std::string text = storeText(plan);
  EXPECT_EQ(text,
            R"({"id":"local:A","title":"Tidy up","todos":[{"id":"t1","description":"Sweep","acceptance":"",)"
            R"("status":"pending","evidence":[],"revision":0,"owner":"agent","evidenceRecords":[]}],"revision":2,)"
            R"("updatedAt":"2026-02-03T04:05:06Z","github":null,"workspacePath":"\/w\/repo",)"
            R"("creationRequestKey":"key-1","source":"local","repository":"","issueNumber":0,"issueURL":""})");
  EXPECT_EQ(json::decodeText<Plan>(text), plan);
}

TEST(PlanJson, GitHubPlanRepeatsItsConnectionInFlatKeys) {
  Plan plan = Plan::gitHubPlan("github:o/r#7", "o/r", 7, "https://github.com/o/r/issues/7", "Ship", {}, 0,
                               at("2026-02-03T04:05:06Z"), "abc");
  plan.github->lastSyncedAt = at("2026-02-03T05:00:00Z");
  plan.github->syncLeaseUntil = at("2026-02-03T05:02:00Z");
  plan.github->activeSyncID = "S1";
  plan.nextTodoID = "t9";
  plan.archivedAt = at("2026-02-04T00:00:00Z");
  std::string text = storeText(plan);
  EXPECT_EQ(
      modeltest::keysOf(text),
      (std::vector<std::string>{"id", "title", "todos", "revision", "updatedAt", "github", "nextTodoID", "archivedAt",
                                "source", "repository", "issueNumber", "issueURL", "lastSyncedProgressHash"}));
  EXPECT_NE(text.find(R"("source":"github","repository":"o\/r","issueNumber":7,)"
                      R"("issueURL":"https:\/\/github.com\/o\/r\/issues\/7","lastSyncedProgressHash":"abc"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(modeltest::keysOf(boost::json::serialize(json::parse(text).at("github"))),
            (std::vector<std::string>{"issueURL", "repository", "issueNumber", "generation", "lastSyncedProgressHash",
                                      "lastSyncedAt", "activeSyncID", "syncLeaseUntil"}));
  EXPECT_EQ(json::decodeText<Plan>(text), plan);

  plan.setLastSyncedProgressHash(std::nullopt);
  EXPECT_EQ(storeText(plan).find("lastSyncedProgressHash"), std::string::npos);
}

struct ConnectionCase {
  const char* name;
  const char* json;
  std::optional<GitHubConnection> expected;
};

const ConnectionCase kConnectionCases[] = {
    {"github null wins over source github",
     R"({"id":"P","title":"T","todos":[],"github":null,"source":"github","repository":"o/r","issueNumber":3})",
     std::nullopt},
    {"github object wins over flat keys, which are not read",
     R"({"id":"P","title":"T","todos":[],"github":{"issueURL":"u","repository":"a/b","issueNumber":1,)"
     R"("generation":"G"},"source":"gitlab","repository":5})",
     GitHubConnection{"u", "a/b", 1, "G"}},
    {"source local without github",
     R"({"id":"P","title":"T","todos":[],"source":"local","repository":"o/r","issueNumber":3})", std::nullopt},
    {"no github and no source is an older GitHub plan", R"({"id":"P","title":"T","todos":[]})",
     GitHubConnection{"", "", 0, "legacy:P"}},
    {"older GitHub plan from flat keys",
     R"({"id":"P","title":"T","todos":[],"source":"github","repository":"o/r","issueNumber":3,)"
     R"("issueURL":"https://github.com/o/r/issues/3","lastSyncedProgressHash":"h"})",
     GitHubConnection{"https://github.com/o/r/issues/3", "o/r", 3, "legacy:P", "h"}},
    {"null flat keys read as their defaults",
     R"({"id":"P","title":"T","todos":[],"source":null,"repository":null,"issueNumber":null,"issueURL":null,)"
     R"("lastSyncedProgressHash":null})",
     GitHubConnection{"", "", 0, "legacy:P"}},
};

TEST(PlanJson, ConnectionIsReadFromGitHubKeyElseFlatKeys) {
  for (const ConnectionCase& c : kConnectionCases) {
    SCOPED_TRACE(c.name);
    Plan plan = json::decodeText<Plan>(c.json);
    EXPECT_EQ(plan.github, c.expected);
    EXPECT_EQ(plan.source(), c.expected ? PlanSource::github : PlanSource::local);
  }
}

TEST(PlanJson, MissingRevisionAndUpdatedAtReadAsZeroAndTheDistantPast) {
  Plan plan = json::decodeText<Plan>(R"({"id":"P","title":"T","todos":[],"github":null})");
  EXPECT_EQ(plan.revision, 0);
  EXPECT_EQ(plan.updatedAt, timestamp::distantPast());
  EXPECT_NE(storeText(plan).find(R"("revision":0,"updatedAt":"0001-01-01T00:00:00Z","github":null)"),
            std::string::npos);
  EXPECT_EQ(json::decodeText<Plan>(storeText(plan)), plan);
}

TEST(PlanJson, RefusesWhatItCannotRead) {
  const char* cases[] = {
      R"({"title":"T","todos":[],"github":null})",
      R"({"id":"P","todos":[],"github":null})",
      R"({"id":"P","title":"T","github":null})",
      R"({"id":"P","title":"T","todos":null,"github":null})",
      R"({"id":"P","title":"T","todos":[],"github":{"issueURL":"u","repository":"o/r","issueNumber":1}})",
      R"({"id":"P","title":"T","todos":[],"github":"https://github.com/o/r/issues/1"})",
      R"({"id":"P","title":"T","todos":[],"source":"gitlab"})",
      R"({"id":"P","title":"T","todos":[],"source":"GitHub"})",
      R"({"id":"P","title":"T","todos":[],"source":"github","issueNumber":"3"})",
      R"({"id":"P","title":"T","todos":[],"repository":["o/r"]})",
      R"({"id":"P","title":"T","todos":[],"github":null,"revision":"2"})",
      R"({"id":"P","title":"T","todos":[],"github":null,"updatedAt":1700000000})",
      R"({"id":"P","title":"T","todos":[{"id":"t"}],"github":null})",
  };
  for (const char* text : cases) EXPECT_THROW(json::decodeText<Plan>(text), json::DecodeError) << text;
}

TEST(Plan, NextTodoIsTheFirstOpenTodoWithTheSelectedID) {
  Plan plan = sampleLocalPlan();
  plan.todos = {Todo("a", "A"), Todo("b", "B", "", TodoStatus::skipped), Todo("c", "C")};
  EXPECT_EQ(plan.nextTodo(), nullptr);
  plan.nextTodoID = "b";
  EXPECT_EQ(plan.nextTodo(), nullptr);
  plan.todos[1].status = TodoStatus::pending;
  ASSERT_NE(plan.nextTodo(), nullptr);
  EXPECT_EQ(plan.nextTodo(), &plan.todos[1]);
  // Duplicate IDs: a finished first copy is passed over for an open later one.
  plan.todos = {Todo("b", "first", "", TodoStatus::completed), Todo("b", "second")};
  ASSERT_NE(plan.nextTodo(), nullptr);
  EXPECT_EQ(plan.nextTodo()->description, "second");
  plan.nextTodoID = "zzz";
  EXPECT_EQ(plan.nextTodo(), nullptr);
}

TEST(Plan, ConnectionAccessorsAndSubtitle) {
  Plan local = sampleLocalPlan();
  Plan before = local;
  local.setLastSyncedProgressHash("h");
  EXPECT_EQ(local, before);
  EXPECT_EQ(local.repository(), std::nullopt);
  EXPECT_EQ(local.issueNumber(), std::nullopt);
  EXPECT_EQ(local.issueURL(), std::nullopt);
  EXPECT_FALSE(local.isGitHub());
  EXPECT_EQ(local.displaySubtitle(), "Local");
  local.title = "owner/name #7";
  EXPECT_EQ(local.displaySubtitle(), "Local");

  Plan remote = Plan::gitHubPlan("G", "owner/name", 7, "https://github.com/owner/name/issues/7", "T", {}, 0,
                                 at("2026-01-01T00:00:00Z"), std::nullopt);
  EXPECT_TRUE(remote.isGitHub());
  EXPECT_EQ(remote.displaySubtitle(), "owner/name #7");
  EXPECT_EQ(remote.issueNumber(), 7);
  remote.setLastSyncedProgressHash("h2");
  EXPECT_EQ(remote.github->lastSyncedProgressHash, "h2");
  EXPECT_EQ(remote.lastSyncedProgressHash(), "h2");
  EXPECT_FALSE(remote.isArchived());
}

TEST(Plan, FactoriesFillOnlyWhatTheyAreGiven) {
  auto make = [] {
    return Plan::gitHubPlan("G", "o/r", 1, "https://github.com/o/r/issues/1", "T", {}, 0, at("2026-01-01T00:00:00Z"),
                            "h");
  };
  Plan a = make();
  Plan b = make();
  EXPECT_NE(a, b);  // each connection gets its own generation
  ASSERT_TRUE(a.github);
  EXPECT_EQ(a.github->generation.size(), 36u);
  GitHubConnection expected{"https://github.com/o/r/issues/1", "o/r", 1, a.github->generation, "h"};
  EXPECT_EQ(*a.github, expected);
  EXPECT_FALSE(a.nextTodoID || a.workspacePath || a.creationRequestKey || a.archivedAt);

  Plan local = sampleLocalPlan();
  EXPECT_FALSE(local.github || local.nextTodoID || local.archivedAt);
  EXPECT_EQ(local.workspacePath, "/w/repo");
  EXPECT_EQ(local.creationRequestKey, "key-1");
}

TEST(GitHubConnection, HostIsLowerCasedOrTheWebHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://GitHub.Example.COM/o/r/issues/1", "github.example.com"},
      {"https://user:pw@Git.Corp:8443/o/r/issues/1", "git.corp"},
      {"https://github.com", "github.com"},
      {"", "github.com"},
      {"not a url", "github.com"},
      {"/o/r/issues/1", "github.com"},
      {"mailto:someone@example.com", "github.com"},
      {"https:///o/r", "github.com"},
  };
  for (auto [url, host] : cases) EXPECT_EQ((GitHubConnection{url, "o/r", 1, "g"}.host()), host) << url;
}

}  // namespace
}  // namespace marlowick
