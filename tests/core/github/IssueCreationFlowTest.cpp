/*
 * Tests GitHubSync::createIssue, which turns a stored IssueCreation intent into at most one GitHub
 * issue. It first lists the repository's issues and looks for one whose body starts with the
 * intent's marker line and that the signed-in account opened. Only when none is found does it
 * claim the intent in the store and POST the issue from a private input file, then records the URL
 * and connects the plan. A fake gh gives numbered answers. Each test checks the calls made and
 * what the store keeps in attemptedAt, issueURL, the plan's connection and its revision.
 * startAfresh followed by SetUp gives each case a fresh store holding plan P at revision 3.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/github/GitHubTesting.h"
#include "core/github/IssueCreationFlow.h"

namespace marlowick {
namespace {

using namespace fixture;
using namespace githubtest;
const std::string kCreated = "https://github.com/acme/widgets/issues/41";
// The listing asks for issues of every state, open or closed, from a time onward.
const std::string kListPrefix = "repos/acme/widgets/issues?state=all&since=";
const std::string kPerson = "marlowick-person";
// gh's answer about the signed-in account.
const FakeGh::Answer kSignedIn = FakeGh::prints(R"({"login":"marlowick-person","id":7})");

// Serializes one page as a JSON array, the form gh --paginate prints for each page.
std::string issueList(const std::vector<boost::json::object>& issues) {
  boost::json::array page;
  for (const auto& issue : issues) page.push_back(issue);
  return boost::json::serialize(page);
}

// An issue that `author` opened.
boost::json::object issue(const std::string& body, const std::string& url = kCreated,
                          const std::string& author = kPerson) {
  // The flow reads the body, html_url and user.login fields; the defaults make an issue that the
  // signed-in person opened at kCreated.
  return {{"number", 41},
          {"body", body},
          {"html_url", url},
          {"created_at", "2026-01-01T00:00:05Z"},
          {"user", {{"login", author}}}};
}

class IssueCreationFlow : public StoreFixture {
 protected:
  void SetUp() override {
    seed([](StoreSnapshot& s) {
      // Plan P is seeded at revision 3, the revision that prepare expects.
      s.plans = {fixture::localPlan("P", {todo("T1", TodoStatus::completed), todo("T2")}, 3)};
    });
  }
  IssueCreation prepare() {
    // expectedPlanRevision must match the stored plan, or the store refuses to prepare.
    return store().prepareIssueCreation({.planID = "P", .repository = "acme/widgets", .expectedPlanRevision = 3}, kT0);
  }
  std::string create(const IssueCreation& intent, const GitHubSync::RunLimits& limits = {}) {
    return GitHubSync::createIssue(intent, store(), gh.executable(), limits);
  }
  IssueCreation stored() { return store().read().issueCreations->front(); }
  std::optional<GitHubConnection> connection() { return store().read().plans.front().github; }

  FakeGh gh;
};

TEST_F(IssueCreationFlow, CreatesOnceWithTheMarkerAndConnectsThePlan) {
  IssueCreation intent = prepare();
  // An empty listing means that no earlier attempt reached GitHub, so the second call is the POST.
  gh.answer(1, FakeGh::prints("[]\n"));
  gh.answer(2, FakeGh::prints(boost::json::serialize(issue("ignored"))));
  EXPECT_EQ(create(intent), kCreated);

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", kListPrefix + "2025-12-31T23:59:00Z", "--paginate"}));
  // The sixth argument is the input file's path, which changes on every run and is checked apart.
  ASSERT_EQ(calls[1].args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(calls[1].args.begin(), calls[1].args.end() - 1),
            (std::vector<std::string>{"api", "repos/acme/widgets/issues", "--method", "POST", "--input"}));
  std::string inputPath = calls[1].args.back();
  EXPECT_TRUE(std::filesystem::path(inputPath).filename().string().starts_with("quorin-create-"));
  // The input file is gone once the call returns, and it was readable by its owner alone while gh
  // ran.
  EXPECT_FALSE(std::filesystem::exists(inputPath));
  EXPECT_EQ(calls[1].inputMode, "600");
  boost::json::value sent = boost::json::parse(*calls[1].input);
  // Only title and body are sent; the body is the marker, a newline, then the intent's body.
  EXPECT_EQ(sent.as_object().size(), 2u);
  EXPECT_EQ(sent.at("title"), "Plan P");
  EXPECT_EQ(sent.at("body"), boost::json::value(intent.marker() + "\n" + intent.body));
  for (const auto& call : calls) EXPECT_EQ(call.stdinSource, "/dev/null");

  EXPECT_TRUE(stored().attemptedAt);
  EXPECT_EQ(stored().issueURL, kCreated);
  ASSERT_TRUE(connection());
  EXPECT_EQ(connection()->issueURL, kCreated);
  // Connecting raises the plan's revision from 3 to 4.
  EXPECT_EQ(store().read().plans.front().revision, 4);
}

TEST_F(IssueCreationFlow, EachStateOfTheIntentTakesItsPath) {
  struct Case {
    const char* name;
    bool claimed;
    bool recorded;
    std::string listing;  // empty: no gh call expected at all
    int calls;
    std::string result;
  };
  // A recorded URL attaches without gh. An unclaimed intent whose marker is found needs the
  // listing and the account query but no claim. A claimed intent that finds nothing is refused,
  // because its earlier POST may have reached GitHub.
  const Case cases[] = {
      {"recorded: attached without gh", true, true, "", 0, kCreated},
      {"not claimed, marker found", false, false, "[{MARKED}]", 2, kCreated},
      {"claimed, marker found", true, false, "[{MARKED}]", 2, kCreated},
      {"claimed, nothing found", true, false, "[]", 1,
       "Conflict: an earlier creation may have reached GitHub; no duplicate will be created. Retry recovery or "
       "connect the created issue URL explicitly"},
  };
  for (const Case& c : cases) {
    startAfresh();
    // SetUp seeds plan P again in the fresh store, which prepare needs.
    SetUp();
    FakeGh fresh;
    IssueCreation intent = prepare();
    if (c.claimed) store().claimIssueCreation(intent.id);
    if (c.recorded) store().recordCreatedIssue(intent.id, kCreated);
    // Reloads the intent so that it carries the claim and URL just stored.
    intent = stored();
    std::string listing = c.listing;
    if (listing == "[{MARKED}]") listing = issueList({issue(intent.marker() + "\nbody")});
    if (!listing.empty()) fresh.answer(1, FakeGh::prints(listing));
    // Answer 2 is the account query, which the flow makes only when a marked issue is listed.
    fresh.answer(2, kSignedIn);

    std::string result;
    try {
      result = GitHubSync::createIssue(intent, store(), fresh.executable());
    } catch (const std::exception& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(fresh.calls().size(), static_cast<std::size_t>(c.calls)) << c.name;
    EXPECT_EQ(stored().attemptedAt.has_value(), c.claimed) << c.name << ": a found issue needs no claim";
    EXPECT_EQ(connection().has_value(), c.result == kCreated) << c.name;
  }
}

TEST_F(IssueCreationFlow, OnlyAnIssueThatStartsWithThisMarkerIsRecovered) {
  IssueCreation intent = prepare();
  // A second intent for the same plan, whose marker differs from this one's.
  IssueCreation other = IssueCreation::make(store().read().plans.front(), "acme/widgets");
  boost::json::object nullBody = issue("x");
  nullBody["body"] = nullptr;
  // Two pages: the near misses first, then the issue itself.
  gh.answer(
      1, FakeGh::prints(
             issueList({issue(other.marker() + "\n", "https://github.com/acme/widgets/issues/1"),
                        issue("text first " + intent.marker(), "https://github.com/acme/widgets/issues/2"), nullBody}) +
             "\n" + issueList({issue(intent.marker() + "\nbody")})));
  gh.answer(2, kSignedIn);
  EXPECT_EQ(create(intent), kCreated);
  // The listed issue is connected without a POST.
  EXPECT_EQ(gh.posts(), 0);

  // A matching issue without its URL counts as nothing found.
  startAfresh();
  SetUp();
  FakeGh again;
  intent = prepare();
  // The issue at 9 has the bare marker as its whole body, without the newline, and is not taken
  // either, so the flow asks for the account, then POSTs as its third call.
  boost::json::object noURL = issue(intent.marker() + "\nno URL");
  noURL.erase("html_url");
  again.answer(1,
               FakeGh::prints(issueList({noURL, issue(intent.marker(), "https://github.com/acme/widgets/issues/9")})));
  again.answer(2, kSignedIn);
  again.answer(3, FakeGh::prints(boost::json::serialize(issue("", kCreated))));
  EXPECT_EQ(GitHubSync::createIssue(intent, store(), again.executable()), kCreated);
  EXPECT_EQ(again.calls().size(), 3u);
}

// Anyone can open an issue, or a pull request, whose body starts with the
// marker of an intent they saw: only an issue that the signed-in account
// opened is the one an earlier attempt created. The listing comes newest
// first, so an outsider's copy comes before the person's own.
TEST_F(IssueCreationFlow, OnlyThePersonsOwnMarkedIssueIsRecovered) {
  const std::string own = "https://github.com/acme/widgets/issues/101";
  // Outsiders' copies and pull requests carry the same marker; the pull request is told apart only
  // by its pull_request field.
  enum Entry { outsiders, pullRequest, persons };
  struct Case {
    const char* name;
    std::vector<Entry> listing;
    bool asksWho;  // gh is asked who signed in: a marked issue is listed
    FakeGh::Answer signedIn;
    std::string result;
  };
  const std::string noAccount = "Conflict: No GitHub account returned. Run gh auth login in Terminal.";
  // The person's own issue is recovered even when listed after the others. With no own issue the
  // flow creates one, and the account is asked only when a marked entry that is not a pull request
  // is listed. A reply with no login refuses before any claim.
  const Case cases[] = {
      {"the person's own after an outsider's and a pull request",
       {outsiders, pullRequest, persons},
       true,
       kSignedIn,
       own},
      {"an outsider's and a pull request: created", {outsiders, pullRequest}, true, kSignedIn, kCreated},
      {"a pull request only: created, nobody asked", {pullRequest}, false, kSignedIn, kCreated},
      {"an account that cannot be learned", {persons}, true, FakeGh::prints("{}"), noAccount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    SetUp();
    FakeGh fresh;
    IssueCreation intent = prepare();
    std::vector<boost::json::object> listed;
    for (Entry entry : c.listing) {
      if (entry == outsiders)
        listed.push_back(issue(intent.marker() + "\nforged", "https://github.com/acme/widgets/issues/666", "mallory"));
      if (entry == persons) listed.push_back(issue(intent.marker() + "\nbody", own));
      if (entry == pullRequest) {
        listed.push_back(issue(intent.marker() + "\nbody", "https://github.com/acme/widgets/pull/667"));
        listed.back()["pull_request"] = {{"url", "https://api.github.com/repos/acme/widgets/pulls/667"}};
      }
    }
    // Answers are numbered in the order the calls come, because the account query may be skipped
    // and the POST then becomes the second call.
    int call = 0;
    fresh.answer(++call, FakeGh::prints(issueList(listed)));
    if (c.asksWho) fresh.answer(++call, c.signedIn);
    fresh.answer(++call, FakeGh::prints(boost::json::serialize(issue("", kCreated))));

    std::string result;
    try {
      result = GitHubSync::createIssue(intent, store(), fresh.executable());
    } catch (const std::exception& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result);
    auto calls = fresh.calls();
    // The second call is the account query exactly in the cases that list a marked issue that is
    // not a pull request.
    EXPECT_EQ(calls.size() > 1 && calls[1].args == std::vector<std::string>({"api", "user"}), c.asksWho);
    EXPECT_EQ(fresh.posts(), c.result == kCreated ? 1 : 0);
    EXPECT_EQ(stored().attemptedAt.has_value(), c.result == kCreated);
    // A recovered issue connects the plan as a created one does; only the refused account leaves
    // it unconnected.
    EXPECT_EQ(connection().has_value(), c.result != noAccount);
  }
}

// A creation request that never started cannot have reached GitHub: its
// claim is withdrawn in the same call, so that the retry creates the issue
// instead of being refused as if one might exist.
TEST_F(IssueCreationFlow, AClaimWhoseRequestNeverStartedIsWithdrawn) {
  // The folder that the request's file goes to.
  struct TemporaryFolder {
    // Points TMPDIR at a folder the test can later break, so the request's input file is written
    // there; the destructor restores the earlier value.
    explicit TemporaryFolder(std::filesystem::path path) : path(std::move(path)) {
      std::filesystem::create_directories(this->path);
      if (const char* set = std::getenv("TMPDIR")) previous = set;
      ::setenv("TMPDIR", this->path.c_str(), 1);
    }
    ~TemporaryFolder() { previous ? ::setenv("TMPDIR", previous->c_str(), 1) : ::unsetenv("TMPDIR"); }
    std::filesystem::path path;
    std::optional<std::string> previous;
  };
  for (bool launchFails : {true, false}) {
    SCOPED_TRACE(launchFails ? "gh cannot be launched" : "the request cannot be written");
    startAfresh();
    SetUp();
    FakeGh fresh;
    TemporaryFolder temporary(storeFolder().parent_path() / "tmp");
    IssueCreation intent = prepare();
    // As gh lists the issues, it becomes a file that cannot be run, or the
    // temporary folder a plain file.
    std::string breaks = launchFails
                             ? "chmod a-x '" + fresh.executable().string() + "'"
                             : "rm -rf '" + temporary.path.string() + "' && : >'" + temporary.path.string() + "'";
    fresh.answer(1, FakeGh::runsThenPrints(breaks, "[]"));
    EXPECT_NE(failure([&] { GitHubSync::createIssue(intent, store(), fresh.executable()); }), "(no error)");
    // The claim made before the POST has been taken back, since no request left the machine.
    EXPECT_FALSE(stored().attemptedAt);
    // Only the listing was recorded; gh was never started for the POST.
    EXPECT_EQ(fresh.calls().size(), 1u);

    // Restores gh and the folder so that the retry can list, then POST.
    std::filesystem::permissions(fresh.executable(), std::filesystem::perms::owner_all);
    std::filesystem::remove(temporary.path);
    std::filesystem::create_directories(temporary.path);
    fresh.answer(2, FakeGh::prints("[]"));
    fresh.answer(3, FakeGh::prints(boost::json::serialize(issue("", kCreated))));
    std::string retried;
    try {
      // The stored intent is passed in, which no longer carries a claim, so the flow is not
      // refused as possibly created.
      retried = GitHubSync::createIssue(stored(), store(), fresh.executable());
    } catch (const std::exception& error) {
      retried = error.what();
    }
    EXPECT_EQ(retried, kCreated);
    EXPECT_EQ(fresh.posts(), 1);
    EXPECT_TRUE(stored().attemptedAt);
  }
}

TEST_F(IssueCreationFlow, AnIssueCreatedBeforeACrashIsFoundByItsMarker) {
  IssueCreation intent = prepare();
  // GitHub creates the issue, but the answer never arrives.
  gh.answer(1, FakeGh::prints("[]"));
  // The fake records its call and its input before it is ended, so the POST's body can still be
  // read after the time-out.
  gh.answer(2, FakeGh::hangs());
  EXPECT_EQ(failure([&] { create(intent, kShort); }), "Conflict: GitHub timed out; progress is saved locally");
  EXPECT_TRUE(stored().attemptedAt);
  EXPECT_FALSE(connection());
  // The body sent begins with the intent's marker, so reusing it as the listed issue's body makes
  // the listing find it.
  std::string createdBody = boost::json::parse(*gh.calls()[1].input).at("body").as_string().c_str();

  // The next attempt finds it and creates nothing.
  gh.answer(3, FakeGh::prints(issueList({issue(createdBody)})));
  gh.answer(4, kSignedIn);
  // The claimed intent finds its own marked issue and connects it; posts stays at the single
  // earlier POST.
  EXPECT_EQ(create(stored()), kCreated);
  EXPECT_EQ(gh.posts(), 1);
  ASSERT_TRUE(connection());
  EXPECT_EQ(connection()->issueURL, kCreated);

  // Once connected, a further attempt is refused by the store before gh.
  EXPECT_EQ(failure([&] {
              // The plan is now at revision 4 and connected, so the store refuses before any gh
              // call.
              store().prepareIssueCreation({.planID = "P", .repository = "acme/widgets", .expectedPlanRevision = 4});
            }),
            "Conflict: select an unconnected plan");
}

TEST_F(IssueCreationFlow, FailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    std::vector<FakeGh::Answer> answers;
    std::string error;
    bool claimed;
  };
  // Failures while listing leave no claim. Once the POST has been sent the claim stays, because
  // GitHub may hold the issue.
  const std::string list = "[]";
  const Case cases[] = {
      {"listing times out", {FakeGh::hangs()}, "Conflict: GitHub timed out; progress is saved locally", false},
      {"listing fails",
       {FakeGh::fails(1, {}, "HTTP 404")},
       "Conflict: GitHub request failed; check gh authentication/network and retry",
       false},
      {"listing is an object",
       {FakeGh::prints("{\"message\":\"x\"}")},
       "Conflict: unexpected GitHub issue list; no creation attempted",
       false},
      {"listing of pages of pages",
       {FakeGh::prints("[[{}]]")},
       "Conflict: unexpected GitHub issue list; no creation attempted",
       false},
      {"empty listing", {FakeGh::prints("")}, "Conflict: unexpected GitHub issue list; no creation attempted", false},
      {"creation fails",
       {FakeGh::prints(list), FakeGh::fails()},
       "Conflict: GitHub request failed; check gh authentication/network and retry",
       true},
      {"answer without URL",
       {FakeGh::prints(list), FakeGh::prints("{\"number\":41}")},
       "Conflict: creation response uncertain; retry recovers by marker without creating another issue",
       true},
      {"answer is a pull request",
       {FakeGh::prints(list), FakeGh::prints("{\"html_url\":\"https://github.com/acme/widgets/pull/41\"}")},
       "Conflict: use an issue URL, not a repository or pull request",
       true},
      {"answer names another repository",
       {FakeGh::prints(list), FakeGh::prints("{\"html_url\":\"https://github.com/acme/gadgets/issues/41\"}")},
       "Conflict: created issue identity mismatch",
       true},
  };
  for (const Case& c : cases) {
    startAfresh();
    SetUp();
    FakeGh fresh;
    // Answers are numbered from 1 in the order the calls are expected.
    for (std::size_t i = 0; i < c.answers.size(); ++i) fresh.answer(static_cast<int>(i + 1), c.answers[i]);
    IssueCreation intent = prepare();
    // limitsFor picks kShort only for the case whose answer hangs.
    EXPECT_EQ(failure([&] { GitHubSync::createIssue(intent, store(), fresh.executable(), limitsFor(c.answers)); }),
              c.error)
        << c.name;
    EXPECT_EQ(stored().attemptedAt.has_value(), c.claimed) << c.name;
    // No failure records a URL, not even one naming a pull request or another repository.
    EXPECT_FALSE(stored().issueURL) << c.name;
    EXPECT_FALSE(connection()) << c.name;
  }
}

TEST_F(IssueCreationFlow, AFailedAttachNamesTheCreatedIssue) {
  IssueCreation intent = prepare();
  // Bumps the plan to revision 4 after prepare, so attaching with the expected revision 3 is
  // stale.
  seed([](StoreSnapshot& s) { s.plans.front().revision = 4; });
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(boost::json::serialize(issue(""))));
  // The message names the created issue and wraps the store's stale-revision refusal, telling the
  // person to connect that URL instead of creating again.
  const std::string wrapped = "Conflict: Issue created at " + kCreated +
                              ", but local connection needs review: Conflict: stale plan revision 3; current "
                              "revision is 4; reload before retrying. Connect this existing URL; do not create "
                              "another issue.";
  EXPECT_EQ(failure([&] { create(intent); }), wrapped);
  // The URL is kept even though the attach failed, so a retry can use it.
  EXPECT_EQ(stored().issueURL, kCreated);
  EXPECT_FALSE(connection());

  // A retry attaches again without asking GitHub.
  EXPECT_EQ(failure([&] { create(stored()); }), wrapped);
  // The retry attached from the recorded URL, so gh still has only the listing and the POST.
  EXPECT_EQ(gh.calls().size(), 2u);
}

TEST_F(IssueCreationFlow, TheGateComesFirst) {
  IssueCreation intent = prepare();
  disableGitHub(storePath());
  // The disabled preference is checked before anything else, so gh is never run.
  expectRefused([&] { create(intent); }, "Conflict: " + std::string(GitHubPreferences::kDisabledMessage));
  EXPECT_TRUE(gh.calls().empty());
}

}  // namespace
}  // namespace marlowick
