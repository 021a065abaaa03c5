/*
 * Tests how GitHubIssueStatus reads a connected plan's issue through a fake gh: the issue view
 * call and its arguments, the private temporary file that gh's output passes through, how state,
 * title and body map into GitHubIssueDetails, and the refusals that follow bad states, time-outs,
 * failures, local plans and a disabled preference. The fixture points MARLOWICK_STORE at its own
 * store for each test and restores the prior value afterwards. The last test puts the fake's
 * folder first on PATH, so GitHubSync::account finds it without being handed an executable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/github/GitHubIssueStatus.h"
#include "core/github/GitHubTesting.h"

namespace marlowick {
namespace {

using namespace fixture;
using namespace githubtest;
const std::string kIssue = "https://github.com/acme/widgets/issues/7";

// The queries find the preference beside the default store location, which
// the environment names.
class GitHubIssueStatusTest : public StoreFixture {
 protected:
  void SetUp() override {
    // Keeps any earlier value so that TearDown restores it rather than leaving this test's store
    // for later tests in the same process.
    if (const char* old = ::getenv("MARLOWICK_STORE")) previous_ = old;
    ::setenv("MARLOWICK_STORE", storePath().c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      ::setenv("MARLOWICK_STORE", previous_->c_str(), 1);
    } else {
      ::unsetenv("MARLOWICK_STORE");
    }
  }
  // Every query runs with kShort, so a hanging fake is ended after the short wait instead of the
  // real limit.
  GitHubIssueDetails details(const Plan& plan) { return GitHubIssueStatus::details(plan, gh.executable(), kShort); }

  FakeGh gh;
  Plan connected = connectedPlan("C", kIssue);
  Plan local = fixture::localPlan("L");

 private:
  std::optional<std::string> previous_;
};

TEST_F(GitHubIssueStatusTest, ReadsStateTitleAndBody) {
  // The unknown "extra" field must be ignored, and a null body must read as absent rather than as
  // empty text.
  gh.answerEveryCall(FakeGh::prints(R"({"state":"CLOSED","title":"Ship it","body":null,"extra":1})"));
  EXPECT_EQ(details(connected), (GitHubIssueDetails{true, "Ship it", std::nullopt}));
  // Each query runs gh again, so details and isClosed together make the two calls counted below.
  EXPECT_TRUE(GitHubIssueStatus::isClosed(connected, gh.executable(), kShort));

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"issue", "view", kIssue, "--json", "state,title,body"}));
  std::string output = std::filesystem::path(calls[0].stdoutSource).filename().string();
  EXPECT_TRUE(output.starts_with("quorin-github-") && output.ends_with(".json")) << output;
  EXPECT_EQ(calls[0].stdoutMode, "600");
  // The output file must already be removed once the query returns.
  EXPECT_FALSE(std::filesystem::exists(calls[0].stdoutSource));

  gh.answerEveryCall(FakeGh::prints(R"({"state":"OPEN","body":"text"})"));
  // OPEN reads as not closed, and a missing title becomes nullopt just as a null body does.
  EXPECT_EQ(details(connected), (GitHubIssueDetails{false, std::nullopt, "text"}));
}

TEST_F(GitHubIssueStatusTest, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    FakeGh::Answer answer;
    std::string error;
  };
  // The state is compared case for case: lower-case "closed" and any state other than OPEN or
  // CLOSED are refused alike.
  const Case cases[] = {
      {"lower-case state", FakeGh::prints(R"({"state":"closed"})"), "Conflict: Unknown GitHub issue state"},
      {"merged state", FakeGh::prints(R"({"state":"MERGED"})"), "Conflict: Unknown GitHub issue state"},
      {"too slow", FakeGh::hangs(), "Conflict: GitHub issue status check timed out"},
      {"failed", FakeGh::fails(),
       "Conflict: Unable to check GitHub issue status; check gh authentication and network access"},
  };
  for (const Case& c : cases) {
    gh.answerEveryCall(c.answer);
    EXPECT_EQ(failure([&] { details(connected); }), c.error) << c.name;
  }
  gh.answerEveryCall(FakeGh::prints(R"({"title":"no state"})"));
  // A reply without a state is not refused with a Conflict; decoding throws json::DecodeError
  // instead.
  EXPECT_THROW(details(connected), json::DecodeError);

  // The local-plan and disabled refusals come before gh is run, so the call count must not grow.
  std::size_t before = gh.calls().size();
  EXPECT_EQ(failure([&] { details(local); }), "Conflict: local plans have no GitHub issue");
  disableGitHub(storePath());
  const std::string disabled = "Conflict: " + std::string(GitHubPreferences::kDisabledMessage);
  EXPECT_EQ(failure([&] { details(local); }), disabled);
  // The disabled preference also stops account, which takes no plan at all.
  EXPECT_EQ(failure([&] { GitHubSync::account(kShort); }), disabled);
  EXPECT_EQ(gh.calls().size(), before);
}

TEST_F(GitHubIssueStatusTest, AccountAsksTheGhOnPath) {
  std::string previous = ::getenv("PATH");
  ::setenv("PATH", (gh.bin().string() + ":" + previous).c_str(), 1);
  gh.answer(1, FakeGh::prints("octocat\n"));
  // Output of whitespace only counts as no account returned, not as an empty login.
  gh.answer(2, FakeGh::prints(" \n\t\n"));
  std::string login = GitHubSync::account(kShort);
  std::string blank = failure([&] { GitHubSync::account(kShort); });
  ::setenv("PATH", previous.c_str(), 1);

  EXPECT_EQ(login, "octocat");
  EXPECT_EQ(blank, "Conflict: No GitHub account returned. Run gh auth login in Terminal.");
  EXPECT_EQ(gh.calls().at(0).args, (std::vector<std::string>{"api", "user", "--jq", ".login"}));
}

}  // namespace
}  // namespace marlowick
