// What marlowick prints, and that a result it could not deliver is a failure.
#include <regex>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

// GitHub plan fixture. The issue URL carries the slashes that the escaping checks look for, and
// the nested unknownKey object rides along into registration.
constexpr const char* kGitHubPlan =
    R"({"repository":"o/r","issueNumber":42,"issueURL":"https://github.com/o/r/issues/42","title":"Ship",
        "todos":[{"id":"A","description":"Do it","acceptance":"done"}],"unknownKey":{"x":1}})";

constexpr const char* kLocalPlan =
    R"({"title":"Local","creationRequestKey":"key-1","todos":[{"id":"A","description":"Do it"}]})";

// Every object, nested ones included, lists its keys in byte order.
void expectSortedKeys(const boost::json::value& v, const std::string& path = "$") {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& member : v.as_object()) {
      std::string key(member.key());
      // The strict less-than rejects a repeated key as well as a misordered one. std::string
      // compares chars as unsigned, so this is byte order: "acceptance" < "description" < "id".
      // The first key has nothing before it and always passes.
      EXPECT_TRUE(first || previous < key) << path << ": " << previous << " before " << key;
      previous = key;
      first = false;
      expectSortedKeys(member.value(), path + "." + key);
    }
  } else if (v.is_array()) {
    for (const auto& element : v.as_array()) expectSortedKeys(element, path + "[]");
  }
}

TEST_F(CliTest, GetPlanEscapesSlashesAndFindsByIDOrIssueNumber) {
  auto registered = okJSON({"register-plan"}, kGitHubPlan);
  std::string id = text(registered.at("id"));
  // The returned id is expected to be exactly 36 characters long.
  EXPECT_EQ(id.size(), 36u);

  std::string byID = ok({"get-plan", "--plan-id", id});
  EXPECT_NE(byID.find(R"("https:\/\/github.com\/o\/r\/issues\/42")"), std::string::npos) << byID;
  EXPECT_EQ(byID.find("https://"), std::string::npos);
  EXPECT_TRUE(byID.ends_with("}\n"));
  // "42" is not an id but the issue number, and it must select the same plan with byte-identical
  // output.
  EXPECT_EQ(ok({"get-plan", "--plan-id", "42"}), byID);
  expectSortedKeys(boost::json::parse(byID));

  // The same document again is the same registration.
  EXPECT_EQ(text(okJSON({"register-plan"}, kGitHubPlan).at("id")), id);
}

TEST_F(CliTest, DatesArePrintedInWholeSeconds) {
  auto plan = okJSON({"register-local-plan"}, kLocalPlan);
  // regex_match must cover the entire string, so fractional seconds or a numeric offset instead of
  // Z fail the match.
  std::regex wholeSeconds(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(text(plan.at("updatedAt")), wholeSeconds)) << plan.at("updatedAt");
  auto run = okJSON({"start-run", "--plan-id", text(plan.at("id")), "--agent", "codex", "--session-id", "s"});
  EXPECT_TRUE(std::regex_match(text(run.at("startedAt")), wholeSeconds)) << run.at("startedAt");
  // By now the snapshot holds a plan and a run, so the key-order rule is checked over both.
  expectSortedKeys(okJSON({"snapshot"}));
}

TEST_F(CliTest, EmptyAndAbsentResults) {
  // An empty list still prints a JSON array and a newline, not nothing.
  EXPECT_EQ(ok({"list-local-plans"}), "[]\n");
  EXPECT_EQ(ok({"session-tracking", "--client", "codex", "--session-id", "unknown"}), "null\n");
  // A decision outside the three words only reads.
  EXPECT_EQ(ok({"session-tracking", "--client", "codex", "--session-id", "s", "--decision", "Accepted"}), "null\n");

  // The session is unknown, so the object holds only a settings member.
  auto status = okJSON({"quorin", "status", "--client", "codex", "--session-id", "unknown"});
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status.as_object().size(), 1u);
  EXPECT_EQ(status.at("settings"), boost::json::parse(R"({"askAtSessionStart":false})"));
  // Without both options only the settings are printed.
  EXPECT_EQ(okJSON({"quorin", "status", "--client", "codex"}), boost::json::parse(R"({"askAtSessionStart":false})"));
  // None of these read-only calls may create the store file.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(CliTest, ListLocalPlansSkipsGitHubAndArchivedPlans) {
  okJSON({"register-plan"}, kGitHubPlan);
  std::string id = text(okJSON({"register-local-plan"}, kLocalPlan).at("id"));
  // The GitHub plan is excluded, leaving only the local one.
  EXPECT_EQ(okJSON({"list-local-plans"}).as_array().size(), 1u);
  okJSON({"archive-plan", "--plan-id", id});
  EXPECT_EQ(ok({"list-local-plans"}), "[]\n");
  auto all = okJSON({"list-local-plans", "--include-archived"});
  ASSERT_EQ(all.as_array().size(), 1u);
  EXPECT_EQ(text(all.as_array()[0].at("id")), id);
}

TEST_F(CliTest, InputFaultsReachTheErrorLine) {
  // The text after the prefix comes from the failed open, so only the prefix is pinned.
  std::string missing = fails({"register-local-plan", "--input", (root() / "missing.json").string()});
  EXPECT_TRUE(missing.starts_with("marlowick: ")) << missing;
  std::string badOwner =
      fails({"register-local-plan"},
            R"({"title":"T","creationRequestKey":"k","todos":[{"id":"A","description":"d","owner":"robot"}]})");
  EXPECT_TRUE(badOwner.starts_with("marlowick: ")) << badOwner;
  // An issue number of 0 counts as missing.
  EXPECT_EQ(fails({"register-plan"}, R"({"repository":"o/r","issueNumber":0,"issueURL":"u","title":"T","todos":[]})"),
            "marlowick: Conflict: GitHub plans require repository and issue number\n");
  EXPECT_EQ(fails({"register-local-plan"},
                  R"({"title":"T","creationRequestKey":"k","todos":[{"id":"A","description":"d"},
                                                                   {"id":"A","description":"e"}]})"),
            "marlowick: Conflict: plan contains duplicate todo IDs\n");
  // The rejected registrations left no plan behind.
  EXPECT_EQ(okJSON({"snapshot"}).at("plans").as_array().size(), 0u);
}

// A result that never reached its reader is a failure: the error line and
// status 1, never a silent 0 and never death by SIGPIPE.
TEST_F(CliTest, UndeliveredOutputFails) {
  // Each way of breaking stdout is paired with the system error text expected in the message.
  struct Target {
    StdoutTarget target;
    const char* reason;
  } targets[] = {
      {StdoutTarget::closed, "Bad file descriptor"},
      {StdoutTarget::devFull, "No space left on device"},
      {StdoutTarget::brokenPipe, "Broken pipe"},
  };
  // The empty argument list is run as a command of its own; arguments.size() tells the three apart
  // in failure output.
  std::vector<std::string> commands[] = {
      {}, {"list-local-plans"}, {"session-tracking", "--client", "c", "--session-id", "s"}};
  for (const auto& t : targets) {
    for (const auto& arguments : commands) {
      Outcome outcome = cli(arguments, "", t.target);
      EXPECT_EQ(outcome.status, 1) << t.reason << " " << arguments.size();
      EXPECT_EQ(outcome.err, std::string("marlowick: cannot write to standard output: ") + t.reason + "\n");
    }
  }
  // The change itself was made; only its report was lost.
  Outcome registered = cli({"register-local-plan"}, kLocalPlan, StdoutTarget::devFull);
  EXPECT_EQ(registered.status, 1);
  // The plan was stored even though its report failed.
  EXPECT_EQ(okJSON({"list-local-plans"}).as_array().size(), 1u);
}

}  // namespace
}  // namespace marlowick::clitest
