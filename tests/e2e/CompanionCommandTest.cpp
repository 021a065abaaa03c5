// `marlowick companion ...` as a user runs it: through the helper program
// beside marlowick, with marlowick's error line and exit status.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <set>

#include "CliTesting.h"
#include "fakes/FakeRelay.h"

namespace marlowick::clitest {
namespace {

constexpr const char* kUsage =
    "companion status|enable --relay <url>|disable|resume\n"
    "companion evidence --plan-id <id> on|off\n"
    "companion pending-devices|approve --device-id <id>|revoke --device-id <id>|publish-once\n"
    "companion sign-in --email <address>|verify --code <code>|sign-out\n"
    "companion create-workspace [--name <name>] [--replace-publisher]";

TEST_F(CliTest, CompanionRefusalsThatNeedNoPublisher) {
  const std::string retired =
      "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  for (const Case& c : {
           Case{{"companion"}, kUsage},
           Case{{"companion", "STATUS"}, kUsage},
           Case{{"companion", ""}, kUsage},
           Case{{"companion", "share", "--plan-id", "P"}, retired},
           Case{{"companion", "unshare"}, retired},
           Case{{"companion", "enable", "--relay"}, "companion enable requires --relay <url>"},
           Case{{"companion", "evidence", "on"}, "companion evidence requires --plan-id"},
           Case{{"companion", "evidence", "on", "--plan-id", "P"}, "companion evidence --plan-id <id> on|off"},
           Case{{"companion", "approve"}, "companion approve requires --device-id"},
           Case{{"companion", "revoke", "--device-id"}, "companion revoke requires --device-id"},
           Case{{"companion", "sign-in"}, "companion sign-in requires --email"},
           Case{{"companion", "verify", "--challenge-id", "C"}, "companion verify requires --code"},
       }) {
    EXPECT_EQ(fails(c.arguments), "marlowick: " + c.message + "\n") << c.arguments.back();
  }
}

// marlowick looks for the helper beside its own executable only; without it
// the store still speaks first, then a line says what is missing.
TEST_F(CliTest, CompanionWithoutItsHelperProgram) {
  fs::path lone = root() / "bin" / "marlowick";
  fs::create_directories(lone.parent_path());
  fs::copy_file(MARLOWICK_CLI, lone);
  auto environment = baseEnvironment();
  environment["PATH"] = fs::path(MARLOWICK_CLI).parent_path().string() + ":/usr/bin:/bin";  // never searched
  Outcome outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "marlowick: cannot run the companion commands: " + (root() / "bin").string() +
                             "/marlowick-companion: No such file or directory\n");

  fs::create_directories(store().parent_path());
  std::ofstream(store()) << R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":6})";
  outcome = runProgram(lone.string(), {{"companion", "status"}, "", StdoutTarget::pipe, environment});
  EXPECT_EQ(outcome.err, "marlowick: Conflict: store schema 6 is newer than this app supports\n");
}

using fakes::FakeRelay;
using fakes::ScriptedAnswer;

std::string quoted(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The companion commands against the fake relay, with their secrets in a real
// Secret Service: GNOME Keyring on a D-Bus session of the test's own.
class CompanionCliTest : public CliTest {
 protected:
  // Runs `marlowick <step>` for each step, in order, in one keyring session.
  std::vector<Outcome> inKeyringSession(const std::vector<std::vector<std::string>>& steps) {
    fs::path outputs = root() / ("steps-" + std::to_string(++sessions_));
    fs::create_directories(outputs);
    fs::create_directories(root() / "runtime");
    fs::permissions(root() / "runtime", fs::perms::owner_all);
    std::string script =
        "mkdir -p \"$XDG_DATA_HOME/keyrings\"\n"
        "printf unlock | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::string n = (outputs / std::to_string(i)).string();
      script += "\"$CLI\"";
      for (const auto& argument : steps[i]) script += " " + quoted(argument);
      script += " >" + quoted(n + ".out") + " 2>" + quoted(n + ".err") + "; echo $? >" + quoted(n + ".status") + "\n";
    }
    auto environment = baseEnvironment();
    environment["CLI"] = MARLOWICK_CLI;
    environment["XDG_RUNTIME_DIR"] = (root() / "runtime").string();
    environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    Outcome session = runProgram("/usr/bin/dbus-run-session", {{"--", "/bin/sh", "-c", script}, "", StdoutTarget::pipe, environment});
    EXPECT_EQ(session.status, 0) << session.err;
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      fs::path n = outputs / std::to_string(i);
      std::string status = readAll(n.string() + ".status");
      outcomes.push_back({status.empty() ? -1 : std::stoi(status), readAll(n.string() + ".out"), readAll(n.string() + ".err")});
    }
    return outcomes;
  }

  struct Started {
    std::string planID;
    std::string runID;
  };
  // A plan with a running todo, which the active view therefore shows.
  Started activePlan(const std::string& title, const std::string& session) {
    std::string input = R"({"title":")" + title + R"(","creationRequestKey":")" + session +
                        R"(","client":"codex","sessionID":")" + session +
                        R"(","agent":"Codex CLI","todos":[{"id":"A","description":"First"}]})";
    boost::json::value started = okJSON({"quorin", "start"}, input);
    std::string runID = text(started.at("run").at("id"));
    ok({"start-task", "--run-id", runID, "--todo-id", "A", "--expected-todo-revision", "0"});
    return {text(started.at("plan").at("id")), runID};
  }

  fs::path settingsFile() const { return store().parent_path() / "companion-publisher.json"; }

  FakeRelay relay_;
  int sessions_ = 0;
};

boost::json::value parsed(const Outcome& outcome) { return boost::json::parse(outcome.out); }

TEST_F(CompanionCliTest, EverySubcommandAgainstTheRelay) {
  Started shown = activePlan("Shown", "s1");
  // Nothing visible is left once the title is scrubbed: shown, never published.
  std::string hidden = activePlan("\u200b", "s2").planID;
  const std::string warning = "warning: active plan " + hidden + " cannot be published: it has no title\n";
  const std::vector<std::vector<std::string>> steps = {
      /* 0*/ {"companion", "status"},
      /* 1*/ {"companion", "enable", "--relay", "ftp://relay.example"},
      /* 2*/ {"companion", "pending-devices"},
      /* 3*/ {"companion", "enable", "--relay", relay_.url()},
      /* 4*/ {"companion", "publish-once"},
      /* 5*/ {"companion", "sign-in", "--email", "person@example.com"},
      /* 6*/ {"companion", "verify", "--code", std::string(FakeRelay::signInCode)},
      /* 7*/ {"companion", "create-workspace", "--name", "Desk"},
      /* 8*/ {"companion", "publish-once"},
      /* 9*/ {"companion", "pending-devices"},
      /*10*/ {"companion", "approve", "--device-id", "dev_phone"},
      /*11*/ {"companion", "revoke", "--device-id", "dev_phone"},
      /*12*/ {"companion", "evidence", "--plan-id", shown.planID, "on"},
      /*13*/ {"companion", "publish-once"},
      /*14*/ {"companion", "resume"},
      /*15*/ {"companion", "publish-once"},
      /*16*/ {"companion", "share", "--plan-id", shown.planID},
      /*17*/ {"companion", "sign-out"},
      /*18*/ {"companion", "disable"},
      /*19*/ {"companion", "approve", "--device-id", "dev_phone"},
  };
  // The keyring keeps its items on disk from one session to the next.
  std::vector<Outcome> out = inKeyringSession({steps.begin(), steps.begin() + 13});
  // A change to publish, which the relay refuses: the publisher was revoked.
  std::int64_t revision = okJSON({"get-plan", "--plan-id", shown.planID}).at("todos").at(0).at("revision").as_int64();
  ok({"complete-task", "--run-id", shown.runID, "--todo-id", "A", "--expected-todo-revision", std::to_string(revision)});
  relay_.script("POST", "publisher/batches", ScriptedAnswer::publisherRevoked());
  for (Outcome& outcome : inKeyringSession({steps.begin() + 13, steps.end()})) out.push_back(std::move(outcome));
  ASSERT_EQ(out.size(), steps.size());
  const std::set<std::size_t> failing = {1, 2, 16, 19};
  const std::set<std::size_t> warned = {0, 3, 8, 12, 13, 14, 15, 18};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + "\n" + out[i].out + out[i].err);
    EXPECT_EQ(out[i].status, failing.contains(i) ? 1 : 0);
    if (failing.contains(i)) {
      EXPECT_EQ(out[i].out, "");
    } else {
      EXPECT_EQ(out[i].err, warned.contains(i) ? warning : "");
    }
  }

  auto status = parsed(out[0]);
  EXPECT_EQ(status.at("enabled"), false);
  EXPECT_EQ(status.at("activePlanIDs").as_array().size(), 2u);
  EXPECT_EQ(status.at("nextSequence"), 1);

  EXPECT_EQ(out[1].err,
            "marlowick: Companion sync is not configured: relay URL must be an absolute http(s) URL, got "
            "\"ftp://relay.example\"\n");
  EXPECT_EQ(out[2].err, "marlowick: Companion sync is not configured: companion sync is disabled\n");
  EXPECT_EQ(parsed(out[3]).at("relayBaseURL"), relay_.url().c_str());
  EXPECT_EQ(parsed(out[4]).at("outcome").at("notConfigured").at("_0"), "pair this Mac with a relay workspace first");

  EXPECT_EQ(out[5].out, "{\n  \"challengeID\" : \"ch_fake\",\n  \"expiresAt\" : \"2030-01-01T00:10:00Z\"\n}\n");
  EXPECT_EQ(out[6].out,
            "{\n  \"accountID\" : \"acc_fake\",\n  \"workspaces\" : [\n    {\n      \"role\" : \"owner\",\n"
            "      \"workspaceID\" : \"ws_old\"\n    }\n  ]\n}\n");
  auto created = parsed(out[7]);
  EXPECT_EQ(created.at("publisherToken"), "stored in the Keychain; never printed");
  EXPECT_EQ(created.at("workspaceID"), relay_.publisher().workspaceID.c_str());
  EXPECT_EQ(created.at("publisherID"), relay_.publisher().publisherID.c_str());
  auto creation = relay_.requests("workspaces");
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_EQ(boost::json::parse(creation[0].body).at("name"), "Desk");

  EXPECT_EQ(parsed(out[8]).at("outcome"), boost::json::parse(R"({"resynced":{"acceptedThroughSequence":2,"sent":2}})"));
  EXPECT_EQ(parsed(out[9]),
            boost::json::parse(R"([{"deviceID":"dev_phone","expiresAt":"2030-01-01T00:00:00Z","label":"Phone",)"
                               R"("matchPhrase":"amber-river-42","requestedBy":"person@example.com"}])"));
  EXPECT_EQ(out[10].out, "{\n  \"status\" : \"active\"\n}\n");
  EXPECT_EQ(out[11].out, "revoked\n");
  EXPECT_EQ(parsed(out[12]).at("evidenceSummaryPlanIDs"), boost::json::array{boost::json::value(shown.planID)});
  EXPECT_EQ(parsed(out[13]).at("outcome"), boost::json::parse(R"({"paused":{"_0":"publisher_revoked"}})"));
  auto resumed = parsed(out[14]);
  EXPECT_FALSE(resumed.as_object().contains("pausedReason"));
  EXPECT_EQ(resumed.at("needsResync"), true);
  EXPECT_EQ(parsed(out[15]).at("outcome").as_object().begin()->key(), "resynced");
  EXPECT_EQ(out[16].err,
            "marlowick: companion membership is automatic and mirrors the Mac Active view; share/unshare are retired\n");
  EXPECT_EQ(out[17].out, "signed out\n");
  EXPECT_EQ(parsed(out[18]).at("enabled"), false);
  EXPECT_EQ(out[19].err, "marlowick: Companion sync is not configured: companion sync is disabled\n");

  EXPECT_EQ(relay_.plans().size(), 1u);
  EXPECT_TRUE(relay_.violations().empty());
  for (const Outcome& outcome : out) {
    EXPECT_EQ((outcome.out + outcome.err).find(relay_.publisher().token), std::string::npos);
  }
  EXPECT_EQ(readAll(settingsFile()).find(relay_.publisher().token), std::string::npos);
}

// A todo ID is the agent's choice; an escape sequence in it must not reach
// the person's terminal as one.
TEST_F(CompanionCliTest, WarningLinesShowControlCharactersEscaped) {
  std::string input = R"({"title":"Shown","creationRequestKey":"s1","client":"codex","sessionID":"s1",)"
                      R"("agent":"Codex CLI","todos":[{"id":"A\u001b]0;owned\u0007\u009b2J","description":"\u200b"}]})";
  boost::json::value started = okJSON({"quorin", "start"}, input);
  std::string planID = text(started.at("plan").at("id"));
  ok({"start-task", "--run-id", text(started.at("run").at("id")), "--todo-id", "A\x1b]0;owned\x07\u009b2J",
      "--expected-todo-revision", "0"});

  Outcome status = cli({"companion", "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.err, "warning: active plan " + planID +
                            " cannot be published: todo \"A\\u001B]0;owned\\u0007\\u009B2J\" has no description\n");
  // The JSON output carries the same reason, escaped as JSON.
  auto skipped = parsed(status).at("skippedPlans").at(0);
  EXPECT_EQ(skipped.at("reason"), "todo \"A\x1b]0;owned\x07\u009b2J\" has no description");
}

TEST_F(CompanionCliTest, ANewWorkspaceIsNamedAfterTheComputer) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  auto out = inKeyringSession({
      {"companion", "enable", "--relay", relay_.url()},
      {"companion", "create-workspace"},
      {"companion", "sign-in", "--email", "person@example.com"},
      {"companion", "verify", "--code", std::string(FakeRelay::signInCode), "--challenge-id", "ch_fake"},
      {"companion", "create-workspace", "--replace-publisher"},
      {"companion", "status"},
  });
  EXPECT_EQ(out[1].err,
            "marlowick: Companion sync is not configured: no verified sign-in session; run companion sign-in --email "
            "<address> then companion verify --code <code>\n");
  ASSERT_EQ(out[4].status, 0) << out[4].err;
  auto creation = relay_.requests("workspaces");
  ASSERT_EQ(creation.size(), 1u);
  auto body = boost::json::parse(creation[0].body);
  EXPECT_EQ(body.at("name"), host[0] ? host : "Mac");
  EXPECT_EQ(body.at("replacePublisher"), true);
  auto status = parsed(out[5]);
  EXPECT_EQ(status.at("hasPublisherToken"), true);
  EXPECT_EQ(status.at("workspaceID"), relay_.publisher().workspaceID.c_str());
}

}  // namespace
}  // namespace marlowick::clitest
