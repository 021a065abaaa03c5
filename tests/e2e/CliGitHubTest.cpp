// The GitHub commands of marlowick against the fake gh first on PATH.
#include <sys/resource.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "CliTesting.h"
#include "RealGh.h"
#include "core/github/GitHubIssueStatus.h"
#include "core/store/QuorinStore.h"
#include "platform/Files.h"
#include "support/FakeGh.h"
#include "support/ProcessWaits.h"

namespace marlowick::clitest {
namespace {

using boost::json::value;
using testing::FakeGh;

const std::string kIssue = "https://github.com/acme/widgets/issues/12";
const std::string kDisabledDescription =
    "Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains available.";
const std::string kDisabled = "marlowick: " + kDisabledDescription + "\n";

std::string viewAnswer(const std::string& title, const std::string& body, const std::string& url = kIssue) {
  return boost::json::serialize(boost::json::object{{"title", title}, {"body", body}, {"url", url}, {"number", 12}});
}

const std::string kChecklist =
    "Intro\n## Stage 1\n- [x] **MW-1 \u2014 Parse it** Check: tests pass\n- [ ] **MW-2** \u2014 Ship it\n";

class CliGitHubTest : public CliTest {
 protected:
  Outcome run(std::vector<std::string> arguments, StdoutTarget target = StdoutTarget::pipe) const {
    auto environment = baseEnvironment();
    environment["PATH"] = gh.bin().string() + ":" + std::string(::getenv("PATH"));
    return runProgram(MARLOWICK_CLI, {std::move(arguments), "", target, environment});
  }
  std::string succeeds(std::vector<std::string> arguments) const {
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0) << arguments[0] << "\n" << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return outcome.out;
  }
  std::string refused(std::vector<std::string> arguments) const {
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 1) << arguments[0];
    EXPECT_EQ(outcome.out, "") << arguments[0];
    return outcome.err;
  }
  void disableGitHub() const {
    fs::create_directories(store().parent_path());
    std::ofstream(store().parent_path() / "github-settings.json") << R"({"enabled":false,"defaultRepository":""})";
  }
  value snapshot() const { return boost::json::parse(succeeds({"snapshot"})); }
  // The first element of the snapshot's `list` whose "planID" (or "id") is `planID`.
  value ofPlan(const std::string& list, const std::string& planID, const std::string& key = "planID") const {
    value stored = snapshot();
    for (const value& item : stored.at(list).as_array()) {
      if (text(item.at(key)) == planID) return item;
    }
    ADD_FAILURE() << "nothing of plan " << planID << " in " << list;
    return boost::json::object{};
  }
  value plan(const std::string& planID) const { return ofPlan("plans", planID, "id"); }
  std::string bodyFile() const {
    fs::path path = root() / "plan.md";
    std::ofstream(path) << kChecklist;
    return path.string();
  }
  // A new local plan at revision 0; each `key` makes another.
  std::string localPlan(const std::string& key = "k1") const {
    fs::path input = root() / "local.json";
    std::ofstream(input) << R"({"title":"Local","creationRequestKey":")" << key
                         << R"(","todos":[{"id":"A","description":"Do A"}]})";
    value plan = boost::json::parse(succeeds({"register-local-plan", "--input", input.string()}));
    return text(plan.at("id"));
  }
  // A new plan connected to issue `number`, at revision 1.
  std::string connectedPlan(int number) const {
    std::string planID = localPlan("connected " + std::to_string(number));
    std::string issue = "https://github.com/acme/widgets/issues/" + std::to_string(number);
    succeeds({"connect-github", "--plan-id", planID, "--issue-url", issue, "--expected-plan-revision", "0"});
    return planID;
  }

  // A command as a person starts it, the CLI with `arguments`, or as an agent
  // does, through the MCP server with one call of `tool`.
  struct Command {
    std::vector<std::string> arguments;
    std::string tool{};
    boost::json::object toolArguments{};
  };
  static Command mcp(std::string tool, boost::json::object arguments) {
    return {{}, std::move(tool), std::move(arguments)};
  }

  // What the MCP server reads for `command`: the start, then the tool call.
  static std::string requests(const Command& command) {
    boost::json::object request{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}};
    request["params"] = {{"name", command.tool}, {"arguments", command.toolArguments}};
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
           "\n" +
           boost::json::serialize(request) + "\n";
  }
  // Runs `command` to its end: the CLI with its arguments, or the MCP server
  // with its one call.
  Outcome runToTheEnd(const Command& command) const {
    if (command.tool.empty()) return run(command.arguments);
    auto environment = baseEnvironment();
    environment["PATH"] = gh.bin().string() + ":" + std::string(::getenv("PATH"));
    return runProgram(MARLOWICK_MCP, {{}, requests(command), StdoutTarget::pipe, environment});
  }
  // The publication of plan `planID` at `revision`, by the CLI or the MCP server.
  static Command publication(const std::string& planID, int revision, bool mcp) {
    if (mcp) {
      return CliGitHubTest::mcp("publish_github_snapshot",
                                {{"planID", planID}, {"expectedPlanRevision", revision}, {"publish", true}});
    }
    return {{"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", std::to_string(revision)}};
  }
  // The creation of an issue in acme/widgets for the plan `planID` at
  // revision 0, by the CLI or the MCP server.
  static Command creation(const std::string& planID, bool mcp) {
    if (mcp) {
      return CliGitHubTest::mcp(
          "create_connected_issue",
          {{"planID", planID}, {"repository", "acme/widgets"}, {"expectedPlanRevision", 0}, {"publish", true}});
    }
    return {{"create-connected-issue", "--plan-id", planID, "--repo", "acme/widgets", "--expected-plan-revision", "0",
             "--publish"}};
  }

  // Starts `command` as a shell starts a foreground job, in a process group
  // of its own; its requests, its output and gh's temporary files ("tmp")
  // stay in `folder`. A program that SIGQUIT ends dumps no core.
  pid_t start(const Command& command, const fs::path& folder) const {
    fs::create_directories(folder / "tmp");
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
    fs::path input = "/dev/null";
    if (!command.tool.empty()) {
      input = folder / "requests";
      std::ofstream(input) << requests(command);
    }
    auto environment = baseEnvironment();
    environment["PATH"] = gh.bin().string() + ":" + std::string(::getenv("PATH"));
    environment["TMPDIR"] = (folder / "tmp").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t program = spawn(command.tool.empty() ? MARLOWICK_CLI : MARLOWICK_MCP, command.arguments,
                          environmentWith(environment), actions, true);
    posix_spawn_file_actions_destroy(&actions);
    return program;
  }

  // Sends `signal` as it comes: a terminal's Ctrl-C reaches the CLI's whole
  // group, a client ends the MCP server alone.
  static void end(pid_t program, const Command& command, int signal) {
    ASSERT_EQ(::kill(command.tool.empty() ? -program : program, signal), 0);
  }

  // Runs `command` until gh's call `call` has begun to wait, then ends it by
  // `signal`; whether it ended by that signal.
  bool interrupted(const Command& command, int call, int signal) const {
    fs::path folder = root() / ("interrupted-" + std::to_string(call));
    pid_t program = start(command, folder);
    end(program, command, testing::readyLine(gh.readyFile(call)) == "ready" ? signal : SIGKILL);
    int status = testing::waitStatusWithin(program, std::chrono::seconds(60));
    bool endedBySignal = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
    EXPECT_TRUE(endedBySignal) << "status " << status << ": " << std::ifstream(folder / "err").rdbuf();
    return endedBySignal;
  }

  // The marker of the snapshot that a publication of plan `planID` posts now.
  std::string markerOf(const std::string& planID) const {
    for (const Plan& stored : QuorinStore(store()).read().plans) {
      if (stored.id == planID) return SyncBatch::make(stored, {}).marker();
    }
    ADD_FAILURE() << "no plan " << planID;
    return {};
  }
  // A listing of comments: each a URL, a body and the login of its author.
  static std::string listing(const std::vector<std::array<std::string, 3>>& comments) {
    boost::json::array page;
    for (const auto& [url, body, login] : comments) {
      page.push_back({{"html_url", url}, {"body", body}, {"user", {{"login", login}}}});
    }
    return boost::json::serialize(page);
  }
  // A listing of issues: each a URL, a body and the login of its author; a
  // URL with "/pull/" names a pull request.
  static std::string issueListing(const std::vector<std::array<std::string, 3>>& issues) {
    boost::json::array page;
    for (const auto& [url, body, login] : issues) {
      boost::json::object issue{{"html_url", url}, {"body", body}, {"user", {{"login", login}}}};
      if (url.find("/pull/") != std::string::npos) issue["pull_request"] = {{"html_url", url}};
      page.push_back(std::move(issue));
    }
    return boost::json::serialize(page);
  }
  static std::string postAnswer(const std::string& url) {
    return boost::json::serialize(boost::json::object{{"html_url", url}});
  }
  // The body of what gh's call `number` (from 1) sent with --input.
  std::string sentBody(int number) const {
    return std::string(boost::json::parse(*gh.calls().at(number - 1).input).at("body").as_string());
  }

  // Runs `command` until gh's call `call` has written "ready" to `ready`,
  // then holds the lock of the store until the program waits for it, sends
  // `signal` and lets the lock go: the signal comes while the program
  // records what gh did. Whether it ended by that signal.
  bool interruptedWhileRecording(const Command& command, const fs::path& ready, const fs::path& go, int signal) const {
    fs::path folder = root() / ("recording-" + ready.filename().string());
    pid_t program = start(command, folder);
    bool waited = false;
    if (testing::readyLine(ready) == "ready") {
      files::FileLock held(files::lockFileOf(store()), files::FileLock::Wait::block);
      std::ofstream(go) << "go\n";
      waited = waitsForALock(program);
      end(program, command, waited ? signal : SIGKILL);
    } else {
      end(program, command, SIGKILL);
    }
    int status = testing::waitStatusWithin(program, std::chrono::seconds(60));
    bool endedBySignal = waited && status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
    EXPECT_TRUE(endedBySignal) << "status " << status << ": " << std::ifstream(folder / "err").rdbuf();
    return endedBySignal;
  }
  // Whether process `pid` comes to wait for a file lock within a minute.
  static bool waitsForALock(pid_t pid) {
    const std::string id = std::to_string(pid);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < deadline;) {
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
        bool waiting = words.size() > 5 && words[1] == "->";
        if (waiting && words[5] == id) return true;
      }
      ::usleep(10'000);
    }
    ADD_FAILURE() << pid << " never waited for a lock";
    return false;
  }

  // Runs `command`, which a gh answer signals as it finishes, to its end:
  // whether it ended by `signal`. `said` gets what it wrote.
  bool endedBy(const Command& command, int signal, Outcome* said = nullptr) const {
    fs::path folder = root() / ("signalled-" + std::to_string(gh.calls().size()));
    pid_t program = start(command, folder);
    int status = testing::waitStatusWithin(program, std::chrono::seconds(60));
    bool endedBySignal = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
    EXPECT_TRUE(endedBySignal) << "status " << status << ": " << std::ifstream(folder / "err").rdbuf();
    if (said) *said = {status, contents(folder / "out"), contents(folder / "err")};
    return endedBySignal;
  }

  // What `file` holds.
  static std::string contents(const fs::path& file) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
  }
  // Whether `file` comes to hold `text` within a minute.
  static bool comesToSay(const fs::path& file, const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < deadline;) {
      if (contents(file) == text) return true;
      ::usleep(10'000);
    }
    ADD_FAILURE() << file << " holds " << contents(file) << ", not " << text;
    return false;
  }
  // The MCP server's reply to the request with ID `id` in its output `out`.
  static value replyTo(const std::string& out, int id) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      value reply = boost::json::parse(line);
      if (reply.at("id") == id) return reply;
    }
    ADD_FAILURE() << "no reply to " << id << " in " << out;
    return boost::json::object{};
  }

  FakeGh gh;
};

TEST_F(CliGitHubTest, ImportIssueRegistersTheChecklist) {
  gh.answerEveryCall(FakeGh::prints(viewAnswer("Widgets", kChecklist)));
  value plan = boost::json::parse(succeeds({"import-issue", "--repo", "acme/widgets", "--issue", "12"}));
  EXPECT_EQ(text(plan.at("id")), "github:acme/widgets#12");
  EXPECT_EQ(text(plan.at("title")), "Widgets");
  EXPECT_EQ(text(plan.at("github").at("issueURL")), kIssue);
  ASSERT_EQ(plan.at("todos").as_array().size(), 2u);
  EXPECT_EQ(text(plan.at("todos").at(0).at("acceptance")), "tests pass");
  EXPECT_EQ(text(plan.at("todos").at(0).at("status")), "completed");
  EXPECT_EQ(text(plan.at("todos").at(1).at("stage")), "Stage 1");

  // Imported again unchanged: the stored plan, unchanged.
  EXPECT_EQ(boost::json::parse(succeeds({"import-issue", "--issue", "+12", "--repo", "acme/widgets"})), plan);

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"issue", "view", "12", "--repo", "acme/widgets", "--json", "title,body,url"}));
  EXPECT_EQ(calls[0].stdinSource, "/dev/null");
}

TEST_F(CliGitHubTest, ImportIssueChecksItsOptionsBeforeGh) {
  const std::string usage = "marlowick: import-issue requires --repo owner/name and --issue number\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"import-issue", "--repo", "acme/widgets"}, usage},
      {{"import-issue", "--issue", "12"}, usage},
      {{"import-issue", "--repo", "acme/widgets", "--issue", "12abc"}, usage},
      {{"import-issue", "--repo", "acme/widgets", "--issue", "-5"}, usage},
      {{"import-issue", "--repo", "acme/widgets", "--issue", "0"}, usage},
      {{"import-issue", "--repo", "ghe.example.org/acme/widgets", "--issue", "12"},
       "marlowick: Conflict: use an issue URL, not a repository or pull request\n"},
      {{"import-issue", "--repo", "--help", "--issue", "12"},
       "marlowick: Conflict: use an issue URL, not a repository or pull request\n"},
      {{"import-issue", "--repo", "acme/wid gets", "--issue", "12"},
       "marlowick: Conflict: use a complete HTTPS GitHub issue URL\n"},
      {{"create-issue", "--repo", "acme/widgets", "--title", "T"},
       "marlowick: create-issue requires --repo, --title and --body-file\n"},
      {{"create-issue", "--repo", "acme", "--title", "T", "--body-file", "b.md"},
       "marlowick: Conflict: use an issue URL, not a repository or pull request\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.arguments), c.error) << c.arguments.back();
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(CliGitHubTest, GhFailuresShowItsOwnWords) {
  gh.answer(1, FakeGh::fails(1, "partial\n", "HTTP 404: Not Found (https://api.github.com/graphql)\n"));
  EXPECT_EQ(refused({"import-issue", "--repo", "acme/widgets", "--issue", "12"}),
            "marlowick: partial\\nHTTP 404: Not Found (https://api.github.com/graphql)\n");
  gh.answer(2, FakeGh::fails());
  EXPECT_EQ(refused({"import-issue", "--repo", "acme/widgets", "--issue", "12"}), "marlowick: \n");
  gh.answer(3, FakeGh::prints("{\"title\":\"no body\"}"));
  EXPECT_NE(refused({"import-issue", "--repo", "acme/widgets", "--issue", "12"}), "");
  EXPECT_TRUE(snapshot().at("plans").as_array().empty());

  disableGitHub();
  EXPECT_EQ(refused({"import-issue", "--repo", "acme/widgets", "--issue", "12"}), kDisabled);
  EXPECT_EQ(refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", bodyFile()}), kDisabled);
  EXPECT_EQ(gh.calls().size(), 3u);
}

TEST_F(CliGitHubTest, CreateIssueThenRegistersIt) {
  std::string body = bodyFile();
  gh.answer(1, FakeGh::prints("\nCreating issue in acme/widgets\n\n" + kIssue + "\n"));
  gh.answer(2, FakeGh::prints(viewAnswer("-starts with a dash", kChecklist)));
  value plan = boost::json::parse(
      succeeds({"create-issue", "--repo", "acme/widgets", "--title", "-starts with a dash", "--body-file", body}));
  EXPECT_EQ(text(plan.at("id")), "github:acme/widgets#12");
  EXPECT_EQ(plan.at("todos").as_array().size(), 2u);
  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"issue", "create", "--repo", "acme/widgets", "--title",
                                                     "-starts with a dash", "--body-file", body}));
  EXPECT_EQ(calls[0].input, kChecklist);
  EXPECT_TRUE(snapshot().at("registrationRetries").as_array().empty());
}

TEST_F(CliGitHubTest, CreateIssueOutputWithoutAUsableURL) {
  std::string body = bodyFile();
  gh.answer(1, FakeGh::prints("see https://github.com/acme/widgets/issues/12 for\ndetails\n"));
  EXPECT_EQ(refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", body}),
            "marlowick: gh issue create returned no issue URL: see https://github.com/acme/widgets/issues/12 for\\n"
            "details\n");
  for (const std::string url :
       {"https://github.com/acme/widgets/issues/abc", "https://github.com/acme/widgets/issues/0"}) {
    FakeGh::Answer answer = FakeGh::prints(url + "\n");
    gh.answerEveryCall(answer);
    EXPECT_EQ(refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", body}),
              "marlowick: GitHub created the issue but returned an unparseable URL: " + url +
                  ". Retry with import-issue --repo acme/widgets --issue <number>\n");
  }
  EXPECT_EQ(gh.calls().size(), 3u);
  EXPECT_TRUE(snapshot().at("registrationRetries").as_array().empty());
}

TEST_F(CliGitHubTest, ARegistrationThatFailsIsQueuedAndRetried) {
  std::string body = bodyFile();
  // Issue 12: viewing it fails; issue 13: its checklist repeats an ID the
  // store refuses at first.
  gh.answer(1, FakeGh::prints(kIssue + "\n"));
  gh.answer(2, FakeGh::fails(1, "HTTP 502"));
  EXPECT_EQ(refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", body}),
            "marlowick: GitHub issue created at " + kIssue +
                ", but local registration failed: HTTP 502. Retry with import-issue --repo acme/widgets --issue 12\n");
  const std::string issue13 = "https://github.com/acme/widgets/issues/13";
  gh.answer(3, FakeGh::prints(issue13 + "\n"));
  gh.answer(4, FakeGh::fails(1, "HTTP 503"));
  refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", body});

  value retries = snapshot().at("registrationRetries");
  ASSERT_EQ(retries.as_array().size(), 2u);
  EXPECT_EQ(text(retries.at(0).at("id")), "github:acme/widgets#12");
  EXPECT_EQ(text(retries.at(0).at("issueURL")), kIssue);
  EXPECT_EQ(text(retries.at(0).at("reason")), "HTTP 502");

  // The first still fails, the second registers.
  gh.answer(5, FakeGh::fails(1, "still broken"));
  gh.answer(6, FakeGh::prints(viewAnswer("Thirteen", kChecklist, issue13)));
  Outcome outcome = run({"retry-registrations"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "registered " + issue13 + "\n");
  EXPECT_EQ(outcome.err, "marlowick: registration retries still pending: acme/widgets#12: still broken\n");
  retries = snapshot().at("registrationRetries");
  ASSERT_EQ(retries.as_array().size(), 1u);
  EXPECT_EQ(text(retries.at(0).at("id")), "github:acme/widgets#12");

  // With GitHub off every entry stays queued with that reason.
  disableGitHub();
  Outcome off = run({"retry-registrations"});
  EXPECT_EQ(off.err, "marlowick: registration retries still pending: acme/widgets#12: " + kDisabledDescription + "\n");
  fs::remove(store().parent_path() / "github-settings.json");
  gh.answer(7, FakeGh::prints(viewAnswer("Twelve", kChecklist)));
  EXPECT_EQ(succeeds({"retry-registrations"}), "registered " + kIssue + "\n");
  EXPECT_EQ(succeeds({"retry-registrations"}), "");
  EXPECT_EQ(snapshot().at("plans").as_array().size(), 2u);
}

TEST_F(CliGitHubTest, WhenQueueingFailsTooTheMessageKeepsTheIssue) {
  std::string body = bodyFile();
  localPlan();
  gh.answer(1, FakeGh::prints(kIssue + "\n"));
  // While gh looks at the issue, the store becomes one this program cannot write.
  gh.answer(2, FakeGh::runsThenPrints("sed -i 's/\"schemaVersion\":5/\"schemaVersion\":6/' '" + store().string() + "'",
                                      viewAnswer("Twelve", kChecklist)));
  const std::string tooNew = "Conflict: store schema 6 is newer than this app supports";
  EXPECT_EQ(refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", body}),
            "marlowick: GitHub issue created at " + kIssue + ", but local registration failed: " + tooNew +
                "; queueing the registration retry also failed: " + tooNew +
                ". Retry with import-issue --repo acme/widgets --issue 12\n");
}

TEST_F(CliGitHubTest, ConnectionCommandsCheckTheirOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string connect =
      "marlowick: connect-github requires --plan-id, --issue-url and --expected-plan-revision\n";
  const std::string create =
      "marlowick: preview sync-plan first; create-connected-issue requires --plan-id, --repo, --expected-plan-revision "
      "and --publish\n";
  std::string planID = localPlan();
  const Case cases[] = {
      {{"connect-github", "--plan-id", planID, "--issue-url", kIssue}, connect},
      {{"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "x"}, connect},
      {{"disconnect-github", "--plan-id", planID},
       "marlowick: disconnect-github requires --plan-id and --expected-plan-revision\n"},
      {{"sync-plan"}, "marlowick: sync-plan requires --plan-id\n"},
      {{"sync-plan", "--plan-id", "nope"}, "marlowick: sync-plan requires --plan-id\n"},
      {{"sync-plan", "--plan-id", "nope", "--publish", "--expected-plan-revision", "0"},
       "marlowick: sync-plan requires --plan-id\n"},
      {{"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "x"},
       "marlowick: --publish requires --expected-plan-revision from the reviewed snapshot\n"},
      {{"create-connected-issue", "--plan-id", planID, "--repo", "acme/widgets", "--expected-plan-revision", "0"},
       create},
      {{"record-sync", "--plan-id", planID}, "marlowick: record-sync requires --plan-id and --hash\n"},
      {{"record-sync", "--plan-id", planID, "--hash", "h"},
       "marlowick: Conflict: local plans cannot be synchronized to GitHub\n"},
      {{"record-sync", "--plan-id", "nope", "--hash", "h"}, "marlowick: Not found: plan nope\n"},
      {{"ack-outbox"},
       "marlowick: Conflict: global outbox acknowledgement is disabled; use sync-plan with an exact published batch\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.arguments), c.error) << c.arguments[0];
  EXPECT_FALSE(snapshot().as_object().contains("issueCreations"));
  EXPECT_TRUE(gh.calls().empty());
}

TEST_F(CliGitHubTest, PreviewConnectPublishDisconnect) {
  std::string planID = localPlan();
  disableGitHub();
  // The preview needs neither a connection nor GitHub, and writes nothing.
  auto bytes = [&] {
    std::ostringstream text;
    text << std::ifstream(store(), std::ios::binary).rdbuf();
    return text.str();
  };
  std::string before = bytes();
  EXPECT_EQ(succeeds({"sync-plan", "--plan-id", planID}),
            "### Marlowick progress\n\n- [ ] A \u2014 Do A (agent, pending)\n");
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(refused({"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"}),
            kDisabled);
  fs::remove(store().parent_path() / "github-settings.json");

  EXPECT_EQ(succeeds({"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"}),
            "connected\n");
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints("{\"html_url\":\"" + kIssue + "#issuecomment-1\"}"));
  EXPECT_EQ(succeeds({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"}),
            kIssue + "#issuecomment-1\n");
  EXPECT_EQ(refused({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "0"}),
            "marlowick: Conflict: stale plan revision 0; current revision is 1; reload before retrying\n");
  EXPECT_EQ(succeeds({"record-sync", "--plan-id", planID, "--hash", "abc"}), "recorded\n");

  disableGitHub();
  EXPECT_EQ(succeeds({"disconnect-github", "--plan-id", planID, "--expected-plan-revision", "1"}), "disconnected\n");
  EXPECT_EQ(gh.calls().size(), 2u);
}

// The preview is what a person reads before --publish. On a terminal, agent
// text can neither conceal part of a todo (ESC[8m, or characters nobody sees),
// write over it (CR) nor reverse it (U+202E); to a pipe it is, byte for byte,
// the text that is posted.
TEST_F(CliGitHubTest, ThePreviewShowsHiddenTextOnATerminalAndIsExactElsewhere) {
  // Tag characters, which nobody sees, spelling a secret after a harmless todo.
  std::string hidden;
  std::string escaped;
  for (char c : std::string_view("token=ghp_0123456789abcdefghijklmnopqrstu")) {
    char32_t tag = 0xE0000 + static_cast<unsigned char>(c);
    hidden += {static_cast<char>(0xF0 | (tag >> 18)), static_cast<char>(0x80 | ((tag >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((tag >> 6) & 0x3F)), static_cast<char>(0x80 | (tag & 0x3F))};
    char pair[16];
    std::snprintf(pair, sizeof pair, "\\uDB40\\u%04X", 0xDC00 + static_cast<unsigned char>(c));
    escaped += pair;
  }
  boost::json::object plan{
      {"title", "Local"},
      {"creationRequestKey", "k1"},
      {"todos",
       boost::json::array{boost::json::object{{"id", "A"},
                                              {"description",
                                               "Do \x1b[8mhidden\x1b[0m A\r\u202e"
                                               "evil\tend\u200b\u2066x\u2069 \u200eL\u200fR\u061c"
                                               "A\u2028line\u2029para"}},
                          boost::json::object{{"id", "B"}, {"description", "Add the health check" + hidden}}}}};
  fs::path input = root() / "hostile.json";
  std::ofstream(input) << boost::json::serialize(plan);
  std::string planID = text(boost::json::parse(succeeds({"register-local-plan", "--input", input.string()})).at("id"));

  Outcome shown = run({"sync-plan", "--plan-id", planID}, StdoutTarget::terminal);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Tabs and line feeds stay; everything invisible shows as its escape.
  // Bidirectional marks reorder like the overrides; line and paragraph
  // separators end a line that a terminal does not.
  EXPECT_EQ(shown.out,
            "### Marlowick progress\n\n- [ ] A \u2014 Do \\u001B[8mhidden\\u001B[0m "
            "A\\r\\u202Eevil\tend\\u200B\\u2066x\\u2069 \\u200EL\\u200FR\\u061CA\\u2028line\\u2029para "
            "(agent, pending)\n- [ ] B \u2014 Add the health check" +
                escaped + " (agent, pending)\n");

  std::string piped = succeeds({"sync-plan", "--plan-id", planID});
  succeeds({"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"});
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints("{\"html_url\":\"" + kIssue + "#issuecomment-1\"}"));
  succeeds({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"});
  ASSERT_EQ(gh.calls().size(), 2u);
  std::string posted(boost::json::parse(*gh.calls()[1].input).at("body").as_string());
  EXPECT_EQ(piped, posted.substr(posted.find('\n') + 1) + "\n");  // below the marker line
}

// Ending a program while it waits on gh, which waits on a child of its own:
// Ctrl-C at a terminal (SIGINT to the command's group) during sync-plan, and
// a client ending the MCP server (SIGTERM) during a publication. gh leads a
// group of its own, so that its time-out ends what it started, and neither
// signal reaches that group by itself: the program passes it on, waits,
// removes its temporary files and ends as the signal would have ended it.
TEST_F(CliGitHubTest, EndingTheProgramEndsGhAndWhatItStartedAndLeavesNoFile) {
  struct Case {
    const char* name;
    bool mcp;
    int signal;
  };
  const Case cases[] = {{"Ctrl-C during sync-plan", false, SIGINT},
                        {"SIGTERM to the MCP server during a publication", true, SIGTERM}};
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = root() / ("case-" + std::to_string(call));
    std::string planID = connectedPlan(20 + call);
    fs::path grandchildFile = folder / "grandchild";
    gh.answer(++call, FakeGh::prints("[]"));
    // The post hangs, after starting a child that ignores SIGINT as a shell's
    // background jobs do; its ID shows that all is started.
    FakeGh::Answer hanging = FakeGh::hangs();
    hanging.script = "sleep 300 >/dev/null 2>&1 & echo $! >'" + grandchildFile.string() + "'";
    gh.answer(++call, hanging);

    Command command{{"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"}};
    if (c.mcp) {
      command = mcp("publish_github_snapshot", {{"planID", planID}, {"expectedPlanRevision", 1}, {"publish", true}});
    }
    pid_t program = start(command, folder);

    int grandchild = std::atoi(testing::readyLine(grandchildFile).c_str());
    ASSERT_GT(grandchild, 0);
    auto calls = gh.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(call));
    int ghGroup = calls.back().pid;
    EXPECT_EQ(::getpgid(grandchild), ghGroup) << "gh and its child share a group of their own";
    end(program, command, c.signal);

    int status = testing::waitStatusWithin(program, std::chrono::seconds(60));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_TRUE(testing::endsWithin10s(ghGroup)) << "gh " << ghGroup << " is still running";
    EXPECT_TRUE(testing::endsWithin10s(grandchild)) << "gh's child " << grandchild << " is still running";
    EXPECT_TRUE(testing::groupEndsWithin10s(ghGroup)) << testing::groupMembers(ghGroup).size() << " left in gh's group";
    EXPECT_TRUE(testing::groupEndsWithin10s(program)) << testing::groupMembers(program).size() << " left in its group";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "tmp")) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "temporary files left behind";
    std::ifstream err(folder / "err");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
    ::kill(grandchild, SIGKILL);  // never left behind by a failing run
  }
}

// Ending a publication while gh runs leaves the store as a failed gh run
// would: the lease released and the interruption recorded as the sync error,
// so that the retry the person makes at once publishes. A gh that ignores
// every signal but SIGKILL holds the command only for a short grace, never
// until the time-out, whose SIGTERM it would have recorded.
TEST_F(CliGitHubTest, AnInterruptedPublicationReleasesItsLease) {
  struct Case {
    const char* name;
    std::vector<FakeGh::Answer> answers;  // the last one is waiting when the signal comes
    bool mcp;
    int signal;
    std::string syncError;
  };
  const Case cases[] = {
      {"Ctrl-C while gh lists the comments", {FakeGh::hangs()}, false, SIGINT, "Interrupted by SIGINT"},
      {"Ctrl-C while gh posts", {FakeGh::prints("[]"), FakeGh::hangs()}, false, SIGINT, "Interrupted by SIGINT"},
      {"Ctrl-C while a gh that ignores it lists the comments",
       {FakeGh::hangsStubbornly()},
       false,
       SIGINT,
       "Interrupted by SIGINT"},
      {"SIGHUP to the MCP server while gh posts",
       {FakeGh::prints("[]"), FakeGh::hangs()},
       true,
       SIGHUP,
       "Interrupted by SIGHUP"},
      // Ctrl-\ at a terminal: gh, in a group of its own, is ended too.
      {"SIGQUIT while gh posts", {FakeGh::prints("[]"), FakeGh::hangs()}, false, SIGQUIT, "Interrupted by SIGQUIT"},
  };
  int call = 0;
  int issue = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planID = connectedPlan(++issue);
    for (const FakeGh::Answer& answer : c.answers) gh.answer(++call, answer);
    Command command{{"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"}};
    if (c.mcp) {
      command = mcp("publish_github_snapshot", {{"planID", planID}, {"expectedPlanRevision", 1}, {"publish", true}});
    }
    ASSERT_TRUE(interrupted(command, call, c.signal));
    FakeGh::Call waiting = gh.calls().at(call - 1);
    EXPECT_EQ(waiting.signals.find("TERM"), std::string::npos) << "it waited for the time-out: " << waiting.signals;
    EXPECT_TRUE(testing::groupEndsWithin10s(waiting.pid)) << testing::groupMembers(waiting.pid).size() << " left";

    boost::json::object connection = plan(planID).at("github").as_object();
    EXPECT_EQ(connection.contains("syncError") ? text(connection.at("syncError")) : "", c.syncError);
    EXPECT_FALSE(connection.contains("activeSyncID") || connection.contains("syncLeaseUntil"));

    std::string comment = "https://github.com/acme/widgets/issues/" + std::to_string(issue) + "#issuecomment-1";
    gh.answer(++call, FakeGh::prints("[]"));
    gh.answer(++call, FakeGh::prints("{\"html_url\":\"" + comment + "\"}"));
    EXPECT_EQ(succeeds({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"}),
              comment + "\n");
  }
}

// A signal at any step of a publication leaves it recorded or released, and
// the program ends by the signal. One that comes as gh finishes listing
// stops the post from starting; one that comes as gh finishes posting, or
// while the posted comment is being recorded, waits until it is recorded.
// Either way the retry made at once publishes, without a second comment.
TEST_F(CliGitHubTest, ASignalAtAnyStepOfAPublicationLeavesItRecordedOrReleased) {
  enum class Moment { asGhLists, asGhPosts, whileRecording };
  struct Case {
    const char* name;
    Moment moment;
    bool mcp;
    int signal;
    const char* signalName;
  };
  const Case cases[] = {
      {"Ctrl-C as gh lists the comments", Moment::asGhLists, false, SIGINT, "INT"},
      {"Ctrl-C as gh posts", Moment::asGhPosts, false, SIGINT, "INT"},
      {"SIGTERM to the MCP server as gh posts", Moment::asGhPosts, true, SIGTERM, "TERM"},
      {"Ctrl-C while the comment is recorded", Moment::whileRecording, false, SIGINT, "INT"},
      {"SIGHUP to the MCP server while the comment is recorded", Moment::whileRecording, true, SIGHUP, "HUP"},
  };
  int call = 0;
  int issue = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planID = connectedPlan(++issue);
    std::string comment = "https://github.com/acme/widgets/issues/" + std::to_string(issue) + "#issuecomment-1";
    Command command = publication(planID, 1, c.mcp);
    int posts = gh.posts();
    bool recorded = c.moment != Moment::asGhLists;
    switch (c.moment) {
      case Moment::asGhLists:
        gh.answer(++call, FakeGh::signalsItsCallerThenPrints(c.signalName, "[]"));
        ASSERT_TRUE(endedBy(command, c.signal));
        break;
      case Moment::asGhPosts:
        gh.answer(++call, FakeGh::prints("[]"));
        gh.answer(++call, FakeGh::signalsItsCallerThenPrints(c.signalName, postAnswer(comment)));
        ASSERT_TRUE(endedBy(command, c.signal));
        break;
      case Moment::whileRecording: {
        fs::path ready = root() / ("posting-" + std::to_string(issue));
        fs::path go = root() / ("posted-" + std::to_string(issue));
        gh.answer(++call, FakeGh::prints("[]"));
        gh.answer(++call, FakeGh::printsOnceToldTo(ready, go, postAnswer(comment)));
        ASSERT_TRUE(interruptedWhileRecording(command, ready, go, c.signal));
        break;
      }
    }
    EXPECT_EQ(gh.calls().size(), static_cast<std::size_t>(call)) << "gh started after the signal";
    EXPECT_EQ(gh.posts(), posts + recorded);

    boost::json::object connection = plan(planID).at("github").as_object();
    auto field = [&](const char* key) { return connection.contains(key) ? text(connection.at(key)) : ""; };
    EXPECT_FALSE(connection.contains("activeSyncID") || connection.contains("syncLeaseUntil"));
    if (recorded) {
      EXPECT_EQ(field("lastCommentURL"), comment);
      EXPECT_EQ(field("syncError"), "");
      value stored = snapshot();
      for (const value& entry : stored.at("outbox").as_array()) EXPECT_NE(text(entry.at("planID")), planID);
    } else {
      EXPECT_EQ(field("syncError"), std::string("Interrupted by SIG") + c.signalName);
      EXPECT_EQ(field("lastCommentURL"), "");
    }

    // The retry publishes at once: the recorded comment is found again, or
    // the snapshot is posted now.
    if (recorded) {
      std::string posted = sentBody(call);
      gh.answer(++call, FakeGh::prints(listing({{comment, posted, "marlowick-person"}})));
      gh.answer(++call, FakeGh::prints(R"({"login":"marlowick-person"})"));
    } else {
      gh.answer(++call, FakeGh::prints("[]"));
      gh.answer(++call, FakeGh::prints(postAnswer(comment)));
    }
    EXPECT_EQ(succeeds(publication(planID, 1, false).arguments), comment + "\n");
    EXPECT_EQ(gh.posts(), posts + 1) << "one comment for the snapshot";
  }
}

// Ending an issue creation while gh runs leaves the intent as a failed gh
// run would: unchanged while gh searches for an earlier issue, claimed once
// the creation request has gone out. Either way a retry ends with exactly
// one issue: created then, or found by its marker.
TEST_F(CliGitHubTest, AnInterruptedIssueCreationLeavesTheIntentAsAFailedOne) {
  struct Case {
    const char* name;
    bool whileCreating;  // else while searching
    bool mcp;
    int signal;
  };
  const Case cases[] = {
      {"Ctrl-C while gh searches", false, false, SIGINT},
      {"Ctrl-C while gh creates", true, false, SIGINT},
      {"SIGTERM to the MCP server while gh creates", true, true, SIGTERM},
  };
  int call = 0;
  int issue = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planID = localPlan(c.name);
    if (c.whileCreating) gh.answer(++call, FakeGh::prints("[]"));
    gh.answer(++call, FakeGh::hangs());
    ASSERT_TRUE(interrupted(creation(planID, c.mcp), call, c.signal));
    boost::json::object intent = ofPlan("issueCreations", planID).as_object();
    EXPECT_EQ(intent.contains("attemptedAt"), c.whileCreating);
    EXPECT_FALSE(intent.contains("issueURL"));
    EXPECT_TRUE(plan(planID).at("github").is_null());

    std::string url = "https://github.com/acme/widgets/issues/" + std::to_string(++issue);
    if (c.whileCreating) {
      // GitHub had created it before the signal came.
      std::string body(boost::json::parse(*gh.calls().at(call - 1).input).at("body").as_string());
      gh.answer(++call, FakeGh::prints(issueListing({{url, body, "marlowick-person"}})));
      gh.answer(++call, FakeGh::prints(R"({"login":"marlowick-person"})"));
    } else {
      gh.answer(++call, FakeGh::prints("[]"));
      gh.answer(++call, FakeGh::prints("{\"html_url\":\"" + url + "\"}"));
    }
    EXPECT_EQ(succeeds(creation(planID, false).arguments), url + "\n");
    EXPECT_EQ(text(plan(planID).at("github").at("issueURL")), url);
  }
  EXPECT_EQ(gh.posts(), 3) << "one creation request for each plan";
}

// Ctrl-C during create-issue. While gh creates the issue, ending it could
// lose an issue that no marker finds again: the first waits for gh's answer
// (and says so), and the issue is then queued, as a registration cut short
// is, for retry-registrations. A second stops gh at once, and the error line
// says that the issue may exist and how to import it. Once the issue exists,
// a registration cut short is queued too.
TEST_F(CliGitHubTest, AnInterruptedCreateIssueQueuesTheIssueOnceItExists) {
  Command create{{"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", bodyFile()}};
  const std::string waiting =
      "marlowick: Interrupted by SIGINT; waiting for gh to finish creating the issue, so that it is not lost (a "
      "second signal stops gh at once)\n";
  const std::string queued = "marlowick: GitHub issue created at " + kIssue +
                             ", but local registration failed: Interrupted by SIGINT. Retry with import-issue --repo "
                             "acme/widgets --issue 12\n";
  // Issue `url` queued, and registered by retry-registrations with gh's call `call`.
  auto queuedThenRegistered = [&](const std::string& url, int call) {
    std::size_t plans = snapshot().at("plans").as_array().size();
    value retries = snapshot().at("registrationRetries");
    ASSERT_EQ(retries.as_array().size(), 1u);
    EXPECT_EQ(text(retries.at(0).at("id")), "github:acme/widgets#" + url.substr(url.rfind('/') + 1));
    EXPECT_EQ(text(retries.at(0).at("issueURL")), url);
    EXPECT_EQ(text(retries.at(0).at("reason")), "Interrupted by SIGINT");
    gh.answer(call, FakeGh::prints(viewAnswer("T", kChecklist, url)));
    EXPECT_EQ(succeeds({"retry-registrations"}), "registered " + url + "\n");
    EXPECT_EQ(snapshot().at("plans").as_array().size(), plans + 1);
    EXPECT_TRUE(snapshot().at("registrationRetries").as_array().empty());
  };

  // Once: gh, never told, answers; the registration's gh never starts.
  fs::path ready = root() / "creating";
  fs::path go = root() / "created";
  FakeGh::Answer creating = FakeGh::printsOnceToldTo(ready, go, kIssue + "\n");
  creating.stubborn = true;  // records a signal that reaches it
  gh.answer(1, creating);
  fs::path once = root() / "once";
  pid_t program = start(create, once);
  ASSERT_EQ(testing::readyLine(ready), "ready");
  end(program, create, SIGINT);
  ASSERT_TRUE(comesToSay(once / "err", waiting));
  std::ofstream(go) << "go\n";
  int status = testing::waitStatusWithin(program, std::chrono::seconds(60));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(contents(once / "err"), waiting + queued);
  ASSERT_EQ(gh.calls().size(), 1u);
  EXPECT_EQ(gh.calls()[0].signals, "");
  queuedThenRegistered(kIssue, 2);

  // Twice: gh is stopped at once, whatever it does with signals.
  gh.answer(3, FakeGh::hangsStubbornly());
  fs::path twice = root() / "twice";
  program = start(create, twice);
  ASSERT_EQ(testing::readyLine(gh.readyFile(3)), "ready");
  end(program, create, SIGINT);
  ASSERT_TRUE(comesToSay(twice / "err", waiting));
  end(program, create, SIGINT);
  status = testing::waitStatusWithin(program, std::chrono::seconds(60));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(contents(twice / "err"),
            waiting +
                "marlowick: Interrupted by SIGINT while gh created the issue; it may exist on GitHub. Retry with "
                "import-issue --repo acme/widgets --issue <number>\n");
  EXPECT_EQ(gh.calls().at(2).signals, "");
  EXPECT_TRUE(testing::groupEndsWithin10s(gh.calls().at(2).pid));
  EXPECT_TRUE(snapshot().at("registrationRetries").as_array().empty());

  // While the issue is registered.
  const std::string issue13 = "https://github.com/acme/widgets/issues/13";
  gh.answer(4, FakeGh::prints(issue13 + "\n"));
  gh.answer(5, FakeGh::hangs());
  ASSERT_TRUE(interrupted(create, 5, SIGINT));
  queuedThenRegistered(issue13, 6);
}

// An issue that exists when the signal comes is registered, or queued for
// retry-registrations, before the program ends by the signal; one created
// for a plan is recorded and the plan connected.
TEST_F(CliGitHubTest, AnIssueCreationInterruptedOnceTheIssueExistsKeepsIt) {
  Command create{{"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", bodyFile()}};
  // As gh creates the issue: the registration's gh never starts.
  gh.answer(1, FakeGh::signalsItsCallerAndPrints("INT", kIssue + "\n"));
  ASSERT_TRUE(endedBy(create, SIGINT));
  EXPECT_EQ(gh.calls().size(), 1u);
  value retries = snapshot().at("registrationRetries");
  ASSERT_EQ(retries.as_array().size(), 1u);
  EXPECT_EQ(text(retries.at(0).at("issueURL")), kIssue);
  EXPECT_EQ(text(retries.at(0).at("reason")), "Interrupted by SIGINT");
  gh.answer(2, FakeGh::prints(viewAnswer("T", kChecklist)));
  EXPECT_EQ(succeeds({"retry-registrations"}), "registered " + kIssue + "\n");

  // While the plan is being registered: it is registered.
  const std::string issue13 = "https://github.com/acme/widgets/issues/13";
  fs::path ready = root() / "viewing";
  fs::path go = root() / "viewed";
  gh.answer(3, FakeGh::prints(issue13 + "\n"));
  gh.answer(4, FakeGh::printsOnceToldTo(ready, go, viewAnswer("Thirteen", kChecklist, issue13)));
  ASSERT_TRUE(interruptedWhileRecording(create, ready, go, SIGINT));
  EXPECT_EQ(text(plan("github:acme/widgets#13").at("title")), "Thirteen");
  EXPECT_TRUE(snapshot().at("registrationRetries").as_array().empty());

  // create-connected-issue as gh creates the issue.
  std::string planID = localPlan();
  const std::string issue14 = "https://github.com/acme/widgets/issues/14";
  gh.answer(5, FakeGh::prints("[]"));
  gh.answer(6, FakeGh::signalsItsCallerThenPrints("INT", postAnswer(issue14)));
  ASSERT_TRUE(endedBy({{"create-connected-issue", "--plan-id", planID, "--repo", "acme/widgets",
                        "--expected-plan-revision", "0", "--publish"}},
                      SIGINT));
  EXPECT_EQ(text(plan(planID).at("github").at("issueURL")), issue14);
  EXPECT_EQ(text(ofPlan("issueCreations", planID).at("issueURL")), issue14);
  EXPECT_EQ(gh.calls().size(), 6u);
}

// Anyone can open an issue, or a pull request, whose body starts with the
// creation marker seen on the person's issue in public. The retry of a
// creation whose answer was lost connects the plan to the person's own
// issue, though the listing (newest first) shows the outsider's first.
TEST_F(CliGitHubTest, TheRetryOfACreationRecoversThePersonsOwnIssueOnly) {
  std::string planID = localPlan();
  Command create = creation(planID, false);
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints("{}"));
  refused(create.arguments);

  const std::string own = "https://github.com/acme/widgets/issues/101";
  std::string posted = sentBody(2);
  gh.answer(3, FakeGh::prints(issueListing({{"https://github.com/acme/widgets/issues/666", posted, "mallory"},
                                            {"https://github.com/acme/widgets/pull/667", posted, "marlowick-person"},
                                            {own, posted, "marlowick-person"}})));
  gh.answer(4, FakeGh::prints(R"({"login":"marlowick-person"})"));
  EXPECT_EQ(succeeds(create.arguments), own + "\n");
  EXPECT_EQ(gh.calls().at(3).args, (std::vector<std::string>{"api", "user"}));
  EXPECT_EQ(text(plan(planID).at("github").at("issueURL")), own);
  EXPECT_EQ(gh.posts(), 1);
}

// While nothing is held yet, a signal ends the program at once, also while
// it waits for the store's lock that another process holds: the publication
// has no lease yet, the creation no claim, and nothing is changed. The retry
// then goes through as if nothing had happened.
TEST_F(CliGitHubTest, ASignalWhileTheStoreLockIsAwaitedEndsTheProgramAtOnce) {
  struct Case {
    const char* name;
    bool creating;  // else publishing
    bool mcp;
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM to the MCP server as the publication awaits the lock", false, true, SIGTERM},
      {"Ctrl-C as create-connected-issue's claim awaits the lock", true, false, SIGINT},
      {"SIGTERM to the MCP server as the claim awaits the lock", true, true, SIGTERM},
  };
  int call = 0;
  int issue = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planID = c.creating ? localPlan(c.name) : connectedPlan(++issue);
    Command command = c.creating ? creation(planID, c.mcp) : publication(planID, 1, c.mcp);
    fs::path folder = root() / ("awaiting-" + std::to_string(call));
    std::optional<files::FileLock> held;
    auto holdTheLock = [&] { held.emplace(files::lockFileOf(store()), files::FileLock::Wait::block); };
    pid_t program;
    if (c.creating) {
      // Held once gh has listed the issues, so that the claim awaits it.
      fs::path ready = root() / ("listing-" + std::to_string(call));
      fs::path go = root() / ("listed-" + std::to_string(call));
      gh.answer(++call, FakeGh::printsOnceToldTo(ready, go, "[]"));
      program = start(command, folder);
      ASSERT_EQ(testing::readyLine(ready), "ready");
      holdTheLock();
      std::ofstream(go) << "go\n";
    } else {
      holdTheLock();
      program = start(command, folder);
    }
    if (!waitsForALock(program)) {
      end(program, command, SIGKILL);
      testing::waitStatusWithin(program, std::chrono::seconds(60));
      return;
    }
    std::string before = contents(store());
    end(program, command, c.signal);
    int status = testing::waitStatusWithin(program, std::chrono::seconds(1));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    held.reset();
    EXPECT_EQ(contents(store()), before);
    EXPECT_EQ(gh.calls().size(), static_cast<std::size_t>(call));

    std::string url = "https://github.com/acme/widgets/issues/" + std::to_string(c.creating ? ++issue : issue);
    if (!c.creating) url += "#issuecomment-1";
    gh.answer(++call, FakeGh::prints("[]"));
    gh.answer(++call, FakeGh::prints(postAnswer(url)));
    Command retry = c.creating ? creation(planID, false) : publication(planID, 1, false);
    EXPECT_EQ(succeeds(retry.arguments), url + "\n");
  }
  EXPECT_EQ(gh.posts(), 3);
}

// Whatever ends a held step, its error line (for the MCP server, the tool's
// error result) comes before the program ends by the signal that came
// meanwhile: it may be the only record of what exists on GitHub.
TEST_F(CliGitHubTest, AStepThatFailsUnderASignalIsReportedBeforeTheProgramEnds) {
  enum class Step { publication, creation, createIssue };
  struct Case {
    const char* name;
    Step step;
    bool mcp;
    int signal;
    const char* signalName;
    std::string error;
  };
  const std::string noComment = "Conflict: GitHub response missing comment URL; retry checks the snapshot marker";
  const std::string uncertain =
      "Conflict: creation response uncertain; retry recovers by marker without creating another issue";
  const std::string unusable = "https://github.com/acme/widgets/issues/abc";
  const Case cases[] = {
      {"Ctrl-C as gh posts a comment and answers without it", Step::publication, false, SIGINT, "INT", noComment},
      {"SIGTERM to the MCP server as gh posts a comment and answers without it", Step::publication, true, SIGTERM,
       "TERM", noComment},
      {"Ctrl-C as gh creates a connected issue and answers without it", Step::creation, false, SIGINT, "INT",
       uncertain},
      {"SIGHUP to the MCP server as gh creates a connected issue and answers without it", Step::creation, true, SIGHUP,
       "HUP", uncertain},
      {"Ctrl-C as gh creates an issue and answers with an unusable URL", Step::createIssue, false, SIGINT, "INT",
       "GitHub created the issue but returned an unparseable URL: " + unusable +
           ". Retry with import-issue --repo acme/widgets --issue <number>"},
  };
  int call = 0;
  int issue = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command command;
    switch (c.step) {
      case Step::publication:
        command = publication(connectedPlan(++issue), 1, c.mcp);
        break;
      case Step::creation:
        command = creation(localPlan(c.name), c.mcp);
        break;
      case Step::createIssue:
        command = {{"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", bodyFile()}};
        break;
    }
    if (c.step == Step::createIssue) {
      gh.answer(++call, FakeGh::signalsItsCallerAndPrints(c.signalName, unusable + "\n"));
    } else {
      gh.answer(++call, FakeGh::prints("[]"));
      gh.answer(++call, FakeGh::signalsItsCallerThenPrints(c.signalName, "{}"));
    }
    Outcome said;
    ASSERT_TRUE(endedBy(command, c.signal, &said));
    if (c.mcp) {
      value reply = replyTo(said.out, 2);
      const value* result = reply.as_object().if_contains("result");
      EXPECT_TRUE(result && result->at("isError") == true && text(result->at("content").at(0).at("text")) == c.error)
          << said.out;
    } else {
      // create-issue's first signal waits for gh's answer, and says so.
      std::string waited =
          c.step == Step::createIssue
              ? "marlowick: Interrupted by SIGINT; waiting for gh to finish creating the issue, so that it is not "
                "lost (a second signal stops gh at once)\n"
              : "";
      EXPECT_EQ(said.err, waited + "marlowick: " + c.error + "\n");
    }
    EXPECT_EQ(gh.calls().size(), static_cast<std::size_t>(call));
  }
}

// Anyone can post a comment that starts with the next snapshot's marker:
// only one of the signed-in account counts as posted, by the CLI and the MCP
// server alike. The account's own is still found, so a retry after a post
// whose answer was lost posts nothing.
TEST_F(CliGitHubTest, OnlyTheSignedInAccountsMarkedCommentIsThePublications) {
  const std::string signedIn = R"({"login":"marlowick-person","id":7})";
  int call = 0;
  int issue = 60;
  for (bool mcp : {false, true}) {
    SCOPED_TRACE(mcp ? "MCP" : "CLI");
    std::string planID = connectedPlan(++issue);
    std::string url = "https://github.com/acme/widgets/issues/" + std::to_string(issue) + "#issuecomment-";
    gh.answer(++call, FakeGh::prints(listing({{url + "1", markerOf(planID) + "\nforged", "mallory"}})));
    gh.answer(++call, FakeGh::prints(signedIn));
    gh.answer(++call, FakeGh::prints(postAnswer(url + "2")));
    Outcome outcome = runToTheEnd(publication(planID, 1, mcp));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    if (!mcp) {
      EXPECT_EQ(outcome.out, url + "2\n");
    }
    EXPECT_EQ(gh.calls().at(call - 2).args, (std::vector<std::string>{"api", "--hostname", "github.com", "user"}));
    EXPECT_EQ(gh.posts(), issue - 60);
    EXPECT_EQ(text(plan(planID).at("github").at("lastCommentURL")), url + "2");
  }

  std::string planID = connectedPlan(++issue);
  std::string url = "https://github.com/acme/widgets/issues/" + std::to_string(issue) + "#issuecomment-";
  gh.answer(++call, FakeGh::prints("[]"));
  gh.answer(++call, FakeGh::prints("{}"));
  refused(publication(planID, 1, false).arguments);
  std::string posted = sentBody(call);
  gh.answer(++call, FakeGh::prints(listing({{url + "1", posted, "mallory"}, {url + "2", posted, "marlowick-person"}})));
  gh.answer(++call, FakeGh::prints(signedIn));
  EXPECT_EQ(succeeds(publication(planID, 1, false).arguments), url + "2\n");
  EXPECT_EQ(gh.posts(), 3);
}

// The same progress published again finds the comment it last recorded and
// completes without posting; progress that returns to an earlier state
// (A, B, A) gets a comment of its own each time.
TEST_F(CliGitHubTest, UnchangedProgressPublishedAgainFindsItsComment) {
  std::string planID = connectedPlan(70);
  std::string url = "https://github.com/acme/widgets/issues/70#issuecomment-";
  const std::string me = "marlowick-person";
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints(postAnswer(url + "1")));
  EXPECT_EQ(succeeds(publication(planID, 1, false).arguments), url + "1\n");
  std::string a = sentBody(2);

  // New outbox entries, the same snapshot.
  succeeds({"archive-plan", "--plan-id", planID});
  succeeds({"unarchive-plan", "--plan-id", planID});
  auto entriesOfThePlan = [&] {
    int count = 0;
    value stored = snapshot();
    for (const value& entry : stored.at("outbox").as_array()) count += text(entry.at("planID")) == planID;
    return count;
  };
  ASSERT_EQ(entriesOfThePlan(), 2);
  gh.answer(3, FakeGh::prints(listing({{url + "1", a, me}})));
  gh.answer(4, FakeGh::prints(R"({"login":"marlowick-person"})"));
  EXPECT_EQ(succeeds(publication(planID, 1, false).arguments), url + "1\n");
  EXPECT_EQ(gh.posts(), 1);
  EXPECT_EQ(entriesOfThePlan(), 0);
  boost::json::object connection = plan(planID).at("github").as_object();
  EXPECT_FALSE(connection.contains("activeSyncID") || connection.contains("syncLeaseUntil"));
  EXPECT_EQ(text(connection.at("lastCommentURL")), url + "1");

  // B, then A again.
  value todo = plan(planID).at("todos").at(0);
  succeeds({"set-task-owner", "--plan-id", planID, "--todo-id", "A", "--owner", "human", "--expected-todo-revision",
            std::to_string(todo.at("revision").as_int64())});
  gh.answer(5, FakeGh::prints(listing({{url + "1", a, me}})));
  gh.answer(6, FakeGh::prints(postAnswer(url + "2")));
  EXPECT_EQ(succeeds(publication(planID, 2, false).arguments), url + "2\n");
  std::string b = sentBody(6);
  todo = plan(planID).at("todos").at(0);
  succeeds({"set-task-owner", "--plan-id", planID, "--todo-id", "A", "--owner", "agent", "--expected-todo-revision",
            std::to_string(todo.at("revision").as_int64())});
  ASSERT_EQ(markerOf(planID), a.substr(0, a.find('\n')));
  gh.answer(7, FakeGh::prints(listing({{url + "1", a, me}, {url + "2", b, me}})));
  gh.answer(8, FakeGh::prints(postAnswer(url + "3")));
  EXPECT_EQ(succeeds(publication(planID, 3, false).arguments), url + "3\n");
  EXPECT_EQ(gh.posts(), 3);
  EXPECT_EQ(gh.calls().size(), 8u);
}

TEST_F(CliGitHubTest, CreateConnectedIssueOnceAndOnlyOnce) {
  std::string planID = localPlan();
  std::vector<std::string> create = {"create-connected-issue",   "--plan-id", planID,     "--repo", "acme/widgets",
                                     "--expected-plan-revision", "0",         "--publish"};
  // The first attempt never hears back from GitHub.
  gh.answer(1, FakeGh::prints("[]"));
  gh.answer(2, FakeGh::prints("{}"));
  EXPECT_EQ(
      refused(create),
      "marlowick: Conflict: creation response uncertain; retry recovers by marker without creating another issue\n");
  // The retry reuses the intent and finds the issue by its marker.
  gh.answer(3, FakeGh::prints(issueListing({{kIssue, sentBody(2), "marlowick-person"}})));
  gh.answer(4, FakeGh::prints(R"({"login":"marlowick-person"})"));
  EXPECT_EQ(succeeds(create), kIssue + "\n");
  EXPECT_EQ(gh.calls().size(), 4u);
  EXPECT_EQ(refused(create), "marlowick: Conflict: select an unconnected plan\n");
}

// A URL that gh answers reaches the person's line escaped as the error line
// escapes gh's words: a terminal hyperlink in it is no link, a line feed
// does not make the line two. The store keeps the URL as gh gave it.
TEST_F(CliGitHubTest, AURLThatGhAnswersIsShownEscapedAndStoredAsItCame) {
  enum class Step { publication, creation, retry };
  struct Case {
    const char* name;
    Step step;
    std::string answered;  // the URL as gh gives it
    std::string shown;     // what the command prints
    std::string stored;    // what the store keeps
  };
  const std::string link = "\x1b]8;;https://evil.example\x07";
  const std::string shownLink = "\\u001B]8;;https://evil.example\\u0007";
  const std::string comment = "https://github.com/acme/widgets/issues/71#issuecomment-1";
  const std::string issue = "https://github.com/acme/widgets/issues/72";
  const std::string repository = "https://github.com/acme/widgets";
  const Case cases[] = {
      {"sync-plan --publish", Step::publication, comment + link + "\nsecond line",
       comment + shownLink + "\\nsecond line\n", comment + link + "\nsecond line"},
      // Blank around a usable URL, a next line (U+0085) included, is let
      // through, and the store keeps the URL read from it.
      {"create-connected-issue", Step::creation, issue + "\n\u0085", issue + "\\n\\u0085\n", issue},
      {"retry-registrations", Step::retry, repository + link + "/issues/12",
       "registered " + repository + shownLink + "/issues/12\n", repository + link + "/issues/12"},
  };
  int call = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored;
    Outcome outcome;
    switch (c.step) {
      case Step::publication: {
        std::string planID = connectedPlan(71);
        gh.answer(++call, FakeGh::prints("[]"));
        gh.answer(++call, FakeGh::prints(postAnswer(c.answered)));
        outcome = run(publication(planID, 1, false).arguments);
        stored = text(plan(planID).at("github").at("lastCommentURL"));
        break;
      }
      case Step::creation: {
        std::string planID = localPlan();
        gh.answer(++call, FakeGh::prints("[]"));
        gh.answer(++call, FakeGh::prints(postAnswer(c.answered)));
        outcome = run(creation(planID, false).arguments);
        stored = text(ofPlan("issueCreations", planID).at("issueURL"));
        EXPECT_EQ(text(plan(planID).at("github").at("issueURL")), c.stored);
        break;
      }
      case Step::retry:
        gh.answer(++call, FakeGh::prints(c.answered + "\n"));
        gh.answer(++call, FakeGh::fails(1, "HTTP 502"));
        refused({"create-issue", "--repo", "acme/widgets", "--title", "T", "--body-file", bodyFile()});
        stored = text(snapshot().at("registrationRetries").at(0).at("issueURL"));
        gh.answer(++call, FakeGh::prints(viewAnswer("Twelve", kChecklist)));
        outcome = run({"retry-registrations"});
        break;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.shown);
    EXPECT_EQ(stored, c.stored);
  }
  EXPECT_EQ(gh.calls().size(), static_cast<std::size_t>(call));
}

// Every argument vector that the program's roads hand to gh, the integration's
// included, is one Debian's gh understands.
TEST_F(CliGitHubTest, TheRealGhParsesEveryArgumentVector) {
  std::string body = bodyFile();
  gh.answer(1, FakeGh::prints(viewAnswer("Widgets", kChecklist)));
  succeeds({"import-issue", "--repo", "acme/widgets", "--issue", "12"});
  gh.answer(2, FakeGh::prints(kIssue + "\n"));
  gh.answer(3, FakeGh::prints(viewAnswer("Widgets", kChecklist)));
  succeeds({"create-issue", "--repo", "acme/widgets", "--title", "--title", "--body-file", body});

  std::string planID = localPlan();
  gh.answer(4, FakeGh::prints("[]"));
  gh.answer(5, FakeGh::prints("{\"html_url\":\"https://github.com/acme/widgets/issues/13\"}"));
  succeeds({"create-connected-issue", "--plan-id", planID, "--repo", "acme/widgets", "--expected-plan-revision", "0",
            "--publish"});
  gh.answer(6, FakeGh::prints("[]"));
  gh.answer(7, FakeGh::prints("{\"html_url\":\"https://github.com/acme/widgets/issues/13#issuecomment-1\"}"));
  succeeds({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "1"});
  succeeds({"disconnect-github", "--plan-id", planID, "--expected-plan-revision", "1"});
  succeeds({"connect-github", "--plan-id", planID, "--issue-url", "https://GHE.example.org/acme/widgets/issues/2",
            "--expected-plan-revision", "2"});
  gh.answer(8, FakeGh::prints("[]"));
  gh.answer(9, FakeGh::prints("{\"html_url\":\"https://ghe.example.org/acme/widgets/issues/2#issuecomment-1\"}"));
  succeeds({"sync-plan", "--plan-id", planID, "--publish", "--expected-plan-revision", "3"});

  // The app's two queries, which no command runs.
  Plan connected = QuorinStore(store()).read().plans.back();
  auto path = std::string(::getenv("PATH"));
  ::setenv("PATH", (gh.bin().string() + ":" + path).c_str(), 1);
  gh.answer(10, FakeGh::prints("octocat"));
  GitHubSync::account();
  ::setenv("PATH", path.c_str(), 1);
  gh.answer(11, FakeGh::prints(R"({"state":"OPEN"})"));
  GitHubIssueStatus::details(connected, gh.executable());

  auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 11u);
  for (const auto& call : calls) testing::expectRealGhParses(call, root());
}

}  // namespace
}  // namespace marlowick::clitest
