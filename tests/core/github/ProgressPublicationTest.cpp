#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "core/github/GitHubTesting.h"
#include "core/github/ProgressPublication.h"

namespace marlowick {
namespace {

using namespace fixture;
using namespace githubtest;
const std::string kIssue = "https://github.com/acme/widgets/issues/7";
const std::string kComments = "repos/acme/widgets/issues/7/comments";

// The account gh is signed in to, and how gh tells it.
const std::string kMe = "marlowick-person";
const FakeGh::Answer kSignedIn = FakeGh::prints(R"({"login":"marlowick-person","id":1})");
const std::vector<std::string> kWhoAmI{"api", "--hostname", "github.com", "user"};

std::string commentURL(int id) { return kIssue + "#issuecomment-" + std::to_string(id); }

boost::json::object comment(int id, const std::string& body, const std::string& createdAt = "2026-01-01T00:00:00Z",
                            const std::string& author = kMe) {
  return {{"id", id},
          {"body", body},
          {"html_url", commentURL(id)},
          {"created_at", createdAt},
          {"user", {{"login", author}, {"id", 2}}}};
}

std::string page(const std::vector<boost::json::object>& comments) {
  boost::json::array out;
  for (const auto& c : comments) out.push_back(c);
  return boost::json::serialize(out);
}

std::string posted(int id) { return boost::json::serialize(comment(id, "posted")); }

class ProgressPublication : public StoreFixture {
 protected:
  void SetUp() override { seedPlan(kIssue); }
  void seedPlan(const std::string& issueURL) {
    seed([&](StoreSnapshot& s) {
      s.plans = {connectedPlan("C", issueURL, {todo("T1", TodoStatus::completed), todo("T2")}, 3)};
      s.outbox = {event("e1", "C"), event("x1", "other"), event("e2", "C")};
    });
  }
  void setStatus(TodoStatus status) {
    seed([&](StoreSnapshot& s) { s.plans.front().todos[1].status = status; });
  }
  SyncBatch begin() { return store().beginSync("C", store().read().plans.front().revision); }
  // A case of its own: the store as SetUp() left it, and a batch begun.
  SyncBatch beginAfresh() {
    startAfresh();
    SetUp();
    return begin();
  }
  std::string publish(const SyncBatch& batch, const GitHubSync::RunLimits& limits = {}) {
    return GitHubSync::publish(batch, store(), gh.executable(), limits);
  }
  GitHubConnection connection() { return *store().read().plans.front().github; }

  FakeGh gh;
};

TEST_F(ProgressPublication, PostsTheMarkedSnapshotAndCompletesTheBatch) {
  SyncBatch batch = begin();
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(posted(100)));
  EXPECT_EQ(publish(batch), commentURL(100));

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", "--hostname", "github.com", kComments, "--paginate"}));
  EXPECT_EQ(std::vector<std::string>(calls[1].args.begin(), calls[1].args.end() - 1),
            (std::vector<std::string>{"api", "--hostname", "github.com", kComments, "--method", "POST", "--input"}));
  EXPECT_TRUE(std::filesystem::path(calls[1].args.back()).filename().string().starts_with("quorin-publish-"));
  EXPECT_FALSE(std::filesystem::exists(calls[1].args.back()));
  EXPECT_EQ(calls[1].inputMode, "600");
  boost::json::value sent = boost::json::parse(*calls[1].input);
  EXPECT_EQ(sent.as_object().size(), 1u);
  std::string body(sent.at("body").as_string());
  EXPECT_EQ(body, batch.marker() + "\n" + batch.body);
  EXPECT_EQ(body.substr(0, body.find('\n')), batch.marker());

  GitHubConnection after = connection();
  EXPECT_EQ(after.lastCommentURL, commentURL(100));
  EXPECT_EQ(after.lastSyncedProgressHash, batch.hash);
  EXPECT_FALSE(after.activeSyncID || after.syncLeaseUntil || after.syncError);
  EXPECT_EQ(idsOf(store().read().outbox), std::vector<std::string>{"x1"});
}

// A comment counts as this snapshot's only when it starts with the marker and
// the signed-in account wrote it: anyone can post the next marker, which is
// predictable from the last. gh is asked for the account only when a listed
// comment carries the marker.
TEST_F(ProgressPublication, WhichEarlierCommentCountsAsThisSnapshot) {
  struct Case {
    const char* name;
    // The listing, given the batch's marker.
    std::function<std::string(const SyncBatch&)> listing;
    bool asksWhoIsSignedIn;
    int found;  // the comment taken for the snapshot, 0 when one is posted
  };
  const Case cases[] = {
      {"the marked comment, on the second page",
       [](const SyncBatch& b) { return page({comment(1, "hello")}) + "\n" + page({comment(2, b.marker() + "\nx")}); },
       true, 2},
      {"the marked comment without its URL",
       [](const SyncBatch& b) {
         auto c = comment(2, b.marker() + "\nx");
         c.erase("html_url");
         return page({c, comment(3, b.marker())});
       },
       true, 0},
      {"same plan and generation, another hash",
       [](const SyncBatch& b) {
         std::string other = b.marker();
         other.replace(other.size() - 4 - 64, 64, std::string(64, '0'));
         return page({comment(2, other)});
       },
       false, 0},
      {"the marker after other text", [](const SyncBatch& b) { return page({comment(2, "quote: " + b.marker())}); },
       false, 0},
      {"another account's comment with the marker",
       [](const SyncBatch& b) { return page({comment(2, b.marker() + "\nx", "2026-01-01T00:00:00Z", "mallory")}); },
       true, 0},
      {"the own marked comment after another account's",
       [](const SyncBatch& b) {
         return page({comment(2, b.marker(), "2026-01-01T00:00:00Z", "mallory"), comment(3, b.marker())});
       },
       true, 3},
      {"a marked comment without an author",
       [](const SyncBatch& b) {
         auto c = comment(2, b.marker());
         c.erase("user");
         return page({c});
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncBatch batch = beginAfresh();
    FakeGh fresh;
    int call = 0;
    fresh.answer(++call, FakeGh::prints(c.listing(batch)));
    if (c.asksWhoIsSignedIn) fresh.answer(++call, kSignedIn);
    fresh.answer(++call, FakeGh::prints(posted(100)));
    std::string url = GitHubSync::publish(batch, store(), fresh.executable());
    EXPECT_EQ(url, commentURL(c.found ? c.found : 100));
    auto calls = fresh.calls();
    ASSERT_EQ(calls.size(), 1u + c.asksWhoIsSignedIn + !c.found);
    if (c.asksWhoIsSignedIn) {
      EXPECT_EQ(calls[1].args, kWhoAmI);
    }
    EXPECT_EQ(fresh.posts(), c.found ? 0 : 1);
    EXPECT_EQ(connection().lastCommentURL, url);
  }
}

// Unchanged progress finds the comment it last recorded; progress that
// returns to a state published before gets a comment of its own; the
// comment of a publication that never completed is still found.
TEST_F(ProgressPublication, TheLastRecordedCommentAndThoseAfterItAreMatched) {
  // State A published as comment 1.
  SyncBatch a = begin();
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(posted(1)));
  EXPECT_EQ(publish(a), commentURL(1));

  // A again, unchanged: comment 1 is found, and the publication completes.
  seed([](StoreSnapshot& s) { s.outbox.push_back(event("e3", "C")); });
  SyncBatch same = begin();
  ASSERT_EQ(same.marker(), a.marker());
  gh.answer(3, FakeGh::prints(page({comment(1, a.marker())})));
  gh.answer(4, kSignedIn);
  EXPECT_EQ(publish(same), commentURL(1));
  EXPECT_EQ(gh.posts(), 1);
  GitHubConnection after = connection();
  EXPECT_EQ(after.lastCommentURL, commentURL(1));
  EXPECT_FALSE(after.activeSyncID || after.syncLeaseUntil || after.syncError);
  EXPECT_EQ(idsOf(store().read().outbox), std::vector<std::string>{"x1"});

  // State B: the comment is posted, but the answer is lost.
  setStatus(TodoStatus::completed);
  SyncBatch b = begin();
  gh.answer(5, FakeGh::prints(page({comment(1, a.marker())})));
  gh.answer(6, FakeGh::hangs());
  EXPECT_EQ(failure([&] { publish(b, kShort); }), "Conflict: GitHub timed out; progress is saved locally");
  EXPECT_EQ(connection().lastCommentURL, commentURL(1));

  // Retrying B finds comment 2 and posts nothing.
  b = begin();
  gh.answer(7, FakeGh::prints(page({comment(1, a.marker()), comment(2, b.marker())})));
  gh.answer(8, kSignedIn);
  EXPECT_EQ(publish(b), commentURL(2));
  EXPECT_EQ(gh.posts(), 2);

  // Back to A: comment 1 belongs to an earlier publication, so A is posted anew.
  setStatus(TodoStatus::pending);
  SyncBatch again = begin();
  ASSERT_EQ(again.marker(), a.marker());
  gh.answer(9, FakeGh::prints(page({comment(1, a.marker()), comment(2, b.marker())})));
  gh.answer(10, FakeGh::prints(posted(3)));
  EXPECT_EQ(publish(again), commentURL(3));
  EXPECT_EQ(gh.posts(), 3);
  EXPECT_EQ(gh.calls().size(), 10u);
}

TEST_F(ProgressPublication, WithoutTheLastCommentItsTimeDecides) {
  SyncBatch first = begin();
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(posted(1)));
  publish(first);
  // Completion times come from this machine's clock; GitHub's are shifted here
  // by a minute either way.
  Timestamp synced = *connection().lastSyncedAt;
  auto at = [&](std::chrono::seconds shift) { return timestamp::formatISO8601(synced + shift); };

  SyncBatch same = begin();
  // Comment 1 was deleted; an older comment with the same marker is not this
  // publication's, a newer one is.
  gh.answer(3, FakeGh::prints(page({comment(5, same.marker(), at(-60s))})));
  gh.answer(4, FakeGh::prints(posted(6)));
  EXPECT_EQ(publish(same), commentURL(6));

  // Comment 1 is gone: one created later, or at the very second of the last
  // publication, is this publication's.
  int call = 4;
  int id = 6;
  for (std::chrono::seconds shift : {60s, 0s}) {
    synced = *connection().lastSyncedAt;
    seed([&](StoreSnapshot& s) { s.plans.front().github->lastCommentURL = commentURL(99); });
    SyncBatch retry = begin();
    gh.answer(++call, FakeGh::prints(page({comment(++id, retry.marker(), at(shift))})));
    gh.answer(++call, kSignedIn);
    EXPECT_EQ(publish(retry), commentURL(id)) << shift.count();
  }
  EXPECT_EQ(gh.posts(), 2);
}

TEST_F(ProgressPublication, FailuresAreRecordedAndReleaseTheLease) {
  struct Case {
    const char* name;
    std::vector<FakeGh::Answer> answers;
    std::string error;
  };
  const Case cases[] = {
      {"listing times out", {FakeGh::hangs()}, "Conflict: GitHub timed out; progress is saved locally"},
      {"listing fails",
       {FakeGh::fails()},
       "Conflict: GitHub request failed; check gh authentication/network and retry"},
      {"listing is no list of pages",
       {FakeGh::prints("{\"message\":\"Not Found\"}")},
       "Conflict: unexpected GitHub comments response; no publication attempted"},
      {"post fails",
       {FakeGh::prints("[]"), FakeGh::fails()},
       "Conflict: GitHub request failed; check gh authentication/network and retry"},
      {"answer without URL",
       {FakeGh::prints("[]"), FakeGh::prints("{\"id\":5}")},
       "Conflict: GitHub response missing comment URL; retry checks the snapshot marker"},
  };
  for (const Case& c : cases) {
    startAfresh();
    SetUp();
    FakeGh fresh;
    for (std::size_t i = 0; i < c.answers.size(); ++i) fresh.answer(static_cast<int>(i + 1), c.answers[i]);
    SyncBatch batch = begin();
    EXPECT_EQ(failure([&] { GitHubSync::publish(batch, store(), fresh.executable(), limitsFor(c.answers)); }), c.error)
        << c.name;
    GitHubConnection after = connection();
    EXPECT_EQ(after.syncError, c.error) << c.name;
    EXPECT_FALSE(after.activeSyncID || after.syncLeaseUntil) << c.name;
    EXPECT_EQ(store().read().outbox.size(), 3u) << c.name;
    begin();  // a new publication can start at once
  }
}

// Without the signed-in account, a marked comment can be neither taken nor
// passed over: the publication fails as a failed gh run does, and posts
// nothing.
TEST_F(ProgressPublication, AnAccountThatCannotBeLearnedFailsThePublication) {
  struct Case {
    const char* name;
    FakeGh::Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"gh fails", FakeGh::fails(), "Conflict: GitHub request failed; check gh authentication/network and retry"},
      {"no login", FakeGh::prints(R"({"login":""})"),
       "Conflict: No GitHub account returned. Run gh auth login in Terminal."},
      {"not an object", FakeGh::prints("[]"), "Conflict: No GitHub account returned. Run gh auth login in Terminal."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncBatch batch = beginAfresh();
    FakeGh fresh;
    fresh.answer(1, FakeGh::prints(page({comment(2, batch.marker())})));
    fresh.answer(2, c.answer);
    fresh.answer(3, FakeGh::prints(posted(100)));
    EXPECT_EQ(failure([&] { GitHubSync::publish(batch, store(), fresh.executable()); }), c.error);
    EXPECT_EQ(fresh.calls().size(), 2u);
    GitHubConnection after = connection();
    EXPECT_EQ(after.syncError, c.error);
    EXPECT_FALSE(after.activeSyncID || after.syncLeaseUntil || after.lastCommentURL);
  }
}

TEST_F(ProgressPublication, TheGateAndAMissingConnectionAreRecordedToo) {
  SyncBatch batch = begin();
  disableGitHub(storePath());
  const std::string disabled = "Conflict: " + std::string(GitHubPreferences::kDisabledMessage);
  EXPECT_EQ(failure([&] { publish(batch); }), disabled);
  EXPECT_EQ(connection().syncError, disabled);
  EXPECT_FALSE(connection().syncLeaseUntil);
  EXPECT_TRUE(gh.calls().empty());

  SyncBatch local = batch;
  local.plan.github.reset();
  std::filesystem::remove(GitHubPreferences::url(storePath()));
  EXPECT_EQ(failure([&] { publish(local); }), "Not found: gh; connect GitHub only if wanted");
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(ProgressPublication, ACompletionTheStoreRefusesIsReported) {
  SyncBatch batch = begin();
  // The plan is reconnected meanwhile: the old batch may not complete.
  seed([](StoreSnapshot& s) { s.plans.front().github = GitHubSync::connection(kIssue); });
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(posted(100)));
  EXPECT_EQ(failure([&] { publish(batch); }), "Conflict: GitHub connection changed; old acknowledgement refused");
  EXPECT_FALSE(connection().syncError);
}

TEST_F(ProgressPublication, AnotherServerIsAskedByItsHost) {
  startAfresh();
  seedPlan("https://GHE.example.org/acme/widgets/issues/7");
  SyncBatch batch = begin();
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(posted(100)));
  publish(batch);
  for (const auto& args : gh.argumentLists()) {
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[1], "--hostname");
    EXPECT_EQ(args[2], "ghe.example.org");
  }
}

}  // namespace
}  // namespace marlowick
