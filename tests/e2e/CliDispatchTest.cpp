// Entry, dispatch, help and the error line of the built marlowick.
#include <algorithm>
#include <fstream>

#include "CliTesting.h"

namespace marlowick::clitest {
namespace {

constexpr const char* kSchemaTooNew = R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":6})";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void expectHelp(const Outcome& outcome) {
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 42);
  EXPECT_TRUE(outcome.out.starts_with("marlowick \xE2\x80\x94 local plan/progress bridge\n"));
  EXPECT_TRUE(outcome.out.ends_with("\ncompanion create-workspace [--name <name>] [--replace-publisher]\n"));
}

TEST_F(CliTest, HelpIsTheSameForNoArgumentsHelpAndDashDashHelp) {
  Outcome bare = cli({});
  expectHelp(bare);
  EXPECT_EQ(ok({"help", "--plan-id", "ignored"}), bare.out);
  EXPECT_EQ(ok({"--help"}), bare.out);
  EXPECT_FALSE(fs::exists(store())) << "help never writes the store";
}

// A store that cannot be opened stops help like any other command, but not
// the bare program, which never opens it.
TEST_F(CliTest, UnopenableStoreFailsEveryCommandButTheBareProgram) {
  struct Case {
    const char* label;
    void (*make)(const fs::path&);
    const char* errorLine;  // exact, or null when the platform words it
  } cases[] = {
      {"schema too new", [](const fs::path& p) { writeFile(p, kSchemaTooNew); },
       "marlowick: Conflict: store schema 6 is newer than this app supports\n"},
      {"not JSON", [](const fs::path& p) { writeFile(p, "{not json"); }, nullptr},
      {"not a store document", [](const fs::path& p) { writeFile(p, R"({"plans":7})"); }, nullptr},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(store());
    c.make(store());
    expectHelp(cli({}));
    for (const char* command : {"help", "--help", "list-local-plans", "no-such-command", "companion"}) {
      std::string err = fails({command});
      if (c.errorLine) {
        EXPECT_EQ(err, c.errorLine) << command;
      } else {
        EXPECT_TRUE(err.starts_with("marlowick: ") && err.ends_with("\n")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("unknown command"), std::string::npos) << err;
      }
    }
  }
}

TEST_F(CliTest, UnknownCommandsAfterTheStoreOpens) {
  for (std::string name : {"", "Help", "GET-PLAN", "--plan-id", "frobnicate"}) {
    EXPECT_EQ(fails({name, "--plan-id", "p"}), "marlowick: unknown command " + name + "\n");
  }
}

// The legacy store beside the default location blocks opening; migration runs
// without opening, and refuses to run over its own result.
TEST_F(CliTest, MigrateStoreWorksWhileTheStoreNeedsMigrationAndRefusesTwice) {
  auto environment = baseEnvironment();
  environment["MARLOWICK_STORE"] = std::nullopt;
  fs::path folder = root() / "xdg" / "Marlowick";
  writeFile(folder / "store.json", R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4})");
  auto run = [&](std::vector<std::string> arguments) {
    return runProgram(MARLOWICK_CLI, {std::move(arguments), "", StdoutTarget::pipe, environment});
  };

  Outcome blocked = run({"help"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err,
            "marlowick: Conflict: Local data needs migration. Quit older Marlowick clients, then run marlowick "
            "migrate-store and reconnect your agents.\n");
  expectHelp(run({}));

  Outcome migrated = run({"migrate-store"});
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(migrated.out, "Migrated to " + (folder / "store-v3.json").string() +
                              ". Reconnect agents and launch the updated app. The original is backed up.\n");
  EXPECT_TRUE(fs::exists(folder / "store-v3.json"));
  EXPECT_EQ(run({"list-local-plans"}).out, "[]\n");

  Outcome again = run({"migrate-store"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "marlowick: Conflict: destination already exists; migration will not overwrite it\n");
}

TEST_F(CliTest, MigrateStoreWithExplicitFiles) {
  writeFile(root() / "old.json", R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":3})");
  fs::path destination = root() / "new" / "store-v3.json";
  EXPECT_EQ(ok({"migrate-store", "--source", (root() / "old.json").string(), "--destination", destination.string()}),
            "Migrated to " + destination.string() +
                ". Reconnect agents and launch the updated app. The original is backed up.\n");
  EXPECT_EQ(fails({"migrate-store", "--source", (root() / "old.json").string(), "--destination",
                   (root() / "old.json").string()}),
            "marlowick: Conflict: migration requires a separate destination\n");
}

// Each usage failure is refused before any store call: nothing is written.
TEST_F(CliTest, UsageMessages) {
  const std::string needsAsk =
      "--ask-kind, --ask-option and --ask-where need --ask \"<what you need from the person>\"";
  const std::string decision = "requires --decision accept|changes and --statement with the explicit human decision";
  const std::string revision = "requires --plan-id, --todo-id and --expected-todo-revision";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"get-plan"}, "get-plan requires --plan-id"},
      {{"get-plan", "--plan-id"}, "get-plan requires --plan-id"},
      {{"get-plan", "--plan-id=p"}, "get-plan requires --plan-id"},
      {{"quorin"}, "quorin requires on, off, start or status"},
      {{"quorin", "ON"}, "quorin requires on, off, start or status"},
      {{"quorin", "restart"}, "quorin requires on, off, start or status"},
      {{"quorin", "off", "--client", "codex"}, "quorin off requires --client and --session-id"},
      {{"session-tracking", "--session-id", "s"}, "session-tracking requires --client and --session-id"},
      {{"start-run", "--plan-id", "p", "--agent", "a"}, "start-run requires --plan-id, --agent and --session-id"},
      {{"update-task"}, "task update requires --run-id and --todo-id"},
      {{"complete-task", "--todo-id", "t"}, "task update requires --run-id and --todo-id"},
      {{"update-task", "--run-id", "r", "--todo-id", "t", "--status", "done"}, "update-task requires --status"},
      {{"update-task", "--run-id", "r", "--todo-id", "t", "--status", "Completed"}, "update-task requires --status"},
      {{"update-task", "--run-id", "r", "--todo-id", "t", "--status", "blocked", "--ask-kind", "decide"}, needsAsk},
      {{"start-task", "--run-id", "r", "--todo-id", "t", "--message", "--ask-where"}, needsAsk},
      {{"start-task", "--run-id", "r", "--todo-id", "t", "--ask", "Which?"},
       "--ask requires --ask-kind decide|check|unblock"},
      {{"set-next-task", "--run-id", "r"}, "set-next-task requires --run-id and --next-todo-id (empty string clears)"},
      {{"activity", "--message", "m"}, "activity requires --run-id"},
      {{"finish-run", "--run-id", "r", "--status", "done"}, "finish-run requires --run-id and --status"},
      {{"finish-run", "--status", "paused"}, "finish-run requires --run-id and --status"},
      {{"finish-run", "--run-id", "r", "--status", "paused", "--reason", "later"},
       "Unknown ending reason; use completed|review|decision|blocked|paused|interrupted|failed"},
      {{"finish-run", "--run-id", "r", "--status", "paused", "--ask-option", "a"}, needsAsk},
      {{"resolve-ask", "--run-id", "r"}, "resolve-ask requires --plan-id and one of --run-id or --todo-id"},
      {{"set-task-owner", "--plan-id", "p", "--todo-id", "t", "--expected-todo-revision", "one", "--owner", "agent"},
       revision},
      {{"human-decision", "--plan-id", "p", "--expected-todo-revision", "0", "--decision", "accept"}, revision},
      {{"set-task-owner", "--plan-id", "p", "--todo-id", "t", "--expected-todo-revision", "0", "--owner", "robot"},
       "--owner agent|human required"},
      {{"human-decision", "--plan-id", "p", "--todo-id", "t", "--expected-todo-revision", "0", "--decision", "Accept",
        "--statement", "fine"},
       decision},
      {{"human-decision", "--plan-id", "p", "--todo-id", "t", "--expected-todo-revision", "0", "--decision", "accept"},
       decision},
      {{"delete-plan", "--force"}, "delete-plan requires --plan-id"},
      {{"archive-plan"}, "archive-plan requires --plan-id"},
      {{"unarchive-plan"}, "unarchive-plan requires --plan-id"},
      {{"begin-verification", "--client"}, "begin-verification requires --client codex|claude"},
      {{"verify-reporting", "--challenge-id", "c", "--client", "codex", "--session-id", "s"},
       "verify-reporting requires challenge, client, session and run IDs"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.arguments), "marlowick: " + c.message + "\n") << c.arguments[0];
  EXPECT_FALSE(fs::exists(store()));
}

// IDs and option values are the caller's text: on the error line their
// control and format characters are escaped, so none can move the cursor,
// change colours, start a line that passes for another message or reverse
// the line's order.
TEST_F(CliTest, TheErrorLineEscapesControlCharactersItQuotes) {
  const std::string hostile = "p\x1b[2J\r\nmarlowick: forged\x7f\u009b \u202Edetaeler\u2066\U000E0001";
  const std::string shown = "p\\u001B[2J\\r\\nmarlowick: forged\\u007F\\u009B \\u202Edetaeler\\u2066\\uDB40\\uDC01";
  std::string input = R"({"title":"T","creationRequestKey":"k","client":"codex","sessionID":"s","agent":"Codex CLI",)"
                      R"("todos":[{"id":"A","description":"First"}]})";
  std::string runID = text(okJSON({"quorin", "start"}, input).at("run").at("id"));
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"get-plan", "--plan-id", hostile}, "Not found: plan " + shown},
      {{"delete-plan", "--plan-id", hostile}, "Not found: plan " + shown},
      {{"activity", "--run-id", hostile}, "Not found: run " + shown},
      {{"start-task", "--run-id", runID, "--todo-id", hostile, "--expected-todo-revision", "0"},
       "Not found: todo " + shown},
      {{hostile}, "unknown command " + shown},
      // Bytes that are not UTF-8 show as their values; a lone 0x9B is a
      // control sequence to some terminals.
      {{"get-plan", "--plan-id",
        "q\x9b"
        "2J"},
       "Not found: plan q\\x9B2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.arguments), "marlowick: " + c.line + "\n") << c.line;
}

TEST_F(CliTest, StoreRefusalsKeepTheirPrefix) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"get-plan", "--plan-id", "nope"}, "Not found: plan nope"},
      {{"begin-verification", "--client", "cursor"}, "Conflict: choose codex or claude"},
      {{"resolve-ask", "--plan-id", "p"}, "Conflict: resolve exactly one ask: a runID or a todoID"},
      {{"finish-run", "--run-id", "r", "--status", "active"}, "Conflict: finish cannot leave a run active"},
      {{"delete-plan", "--plan-id", "nope"}, "Not found: plan nope"},
      {{"verify-reporting", "--challenge-id", "c", "--client", "codex", "--session-id", "s", "--run-id", "r"},
       "Not found: verification; check the MCP store matches the app"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.arguments), "marlowick: " + c.line + "\n") << c.arguments[0];
}

}  // namespace
}  // namespace marlowick::clitest
