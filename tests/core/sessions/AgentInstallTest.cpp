/*
 * Exercises AgentSetup::install end to end for the "claude" and "codex" clients inside a temporary
 * home. It checks which client commands run, what lands in the client configs, the skill folder
 * and the hook settings, and what is backed up. A refusal must leave the home empty and run no
 * tool. A repeat install backs up the config, the settings and the skill under one shared random
 * suffix before replacing them. A failure partway restores the prior skill and names that suffix
 * in its message. Paths containing a NUL, symlinked skills or settings, and FIFOs in place of
 * client files are covered as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <set>

#include "AgentSetupTesting.h"
#include "core/model/StoreError.h"
#include "core/sessions/AgentSetup.h"
#include "support/ProcessWaits.h"

namespace marlowick::agentsetuptest {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class AgentInstall : public AgentSetupFixture {
 protected:
  // These are the locations under the test home where install is expected to put each client's
  // skill, hook settings and config.
  fs::path claudeSkill() const { return home_ / ".claude" / "skills" / "quorin"; }
  fs::path codexSkill() const { return home_ / ".agents" / "skills" / "quorin"; }
  fs::path settingsFile() const { return home_ / ".claude" / "settings.json"; }
  fs::path claudeConfig() const { return home_ / ".claude.json"; }
  fs::path codexConfig() const { return home_ / ".codex" / "config.toml"; }

  // These are the exact arguments install passes to the claude tool for adding and for removing
  // the entry. The executable given is the bundled MCP one.
  std::vector<std::string> claudeAdd() const {
    return {"mcp", "add", "--transport", "stdio", "--scope", "user", "marlowick", "--", mcp_.string()};
  }
  std::vector<std::string> claudeRemove() const { return {"mcp", "remove", "--scope", "user", "marlowick"}; }

  // The install's failure, which must be a StoreError.
  std::string failure(const std::string& client) {
    try {
      install(client);
    } catch (const StoreError& error) {
      return error.what();
    }
    // Reaching this point means no exception was thrown. An empty return makes a caller's prefix
    // check fail as well.
    ADD_FAILURE() << "install succeeded";
    return "";
  }

  // Each event holds exactly one entry of ours, and it is the last.
  void expectHooksOnceAtTheEnd(const boost::json::value& settings) const {
    // hookCommand is built from the installed skill folder, so the hooks must point at the copy in
    // the home.
    std::string command = AgentSetup::hookCommand(claudeSkill());
    for (const char* event : {"PostToolUse", "Stop", "TaskCreated", "TaskCompleted"}) {
      const boost::json::array& entries = settings.at("hooks").at(event).as_array();
      int ours = 0;
      for (const auto& entry : entries) {
        // Counting across every entry of the event, not just the last one, catches duplicates left
        // over from an earlier install.
        for (const auto& hook : entry.at("hooks").as_array()) ours += hook.at("command").as_string() == command;
      }
      EXPECT_EQ(ours, 1) << event;
      // Our entry always has this shape. Only PostToolUse adds the catch-all matcher.
      boost::json::object last{
          {"hooks", boost::json::array{{{"type", "command"}, {"command", command}, {"timeout", 10}}}}};
      if (std::string_view(event) == "PostToolUse") last["matcher"] = "*";
      EXPECT_EQ(entries.back(), last) << event;
    }
  }
};

// Pulls the backup suffix (a dot, the fixed prefix, then an upper-case UUID) out of a message or
// path. It returns an empty string when none is present.
std::string suffixIn(const std::string& message) {
  std::smatch match;
  std::regex pattern(R"(\.quorin-backup-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})");
  return std::regex_search(message, match, pattern) ? match.str() : "";
}

TEST_F(AgentInstall, RefusalsTouchNothing) {
  const std::string badBundle = "Not found: bundled MCP executable or quorin skill; choose an installed app bundle";
  struct Case {
    std::string client;
    fs::path mcp;
    fs::path skill;
    std::optional<std::string> path;
    std::string message;
  };
  // Client names match case-sensitively. A PATH naming only an empty folder hides the claude tool.
  // The MCP path must be the executable, not the skill file or a folder. A subfolder of the skill
  // is refused as the skill.
  const std::vector<Case> cases = {
      {"Claude", mcp_, skill_, std::nullopt, "Conflict: unsupported client"},
      {"gemini", mcp_, skill_, std::nullopt, "Conflict: unsupported client"},
      {"claude", mcp_, skill_, (root_ / "empty").string(),
       "Not found: claude CLI; install it or use the manual connection command"},
      {"codex", skill_ / "SKILL.md", skill_, std::nullopt, badBundle},
      {"codex", skill_, skill_, std::nullopt, badBundle},
      {"claude", mcp_, skill_ / "scripts", std::nullopt, badBundle},
  };
  for (const Case& c : cases) {
    std::optional<ScopedVariable> path;
    if (c.path) {
      path.emplace("PATH", *c.path);
      // Fixed folders are searched whatever PATH says, so on such a host this case cannot be
      // arranged and is skipped.
      if (AgentSetup::executable(c.client)) continue;  // a real client in a fixed folder
    }
    try {
      AgentSetup::install(c.client, c.mcp, c.skill, home_);
      ADD_FAILURE() << c.message;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // Every refusal leaves no file in the home and makes no client call, which shows that the
    // checks run before anything changes.
    EXPECT_TRUE(tree(home_).empty()) << c.message;
    EXPECT_TRUE(calls("claude").empty() && calls("codex").empty()) << c.message;
  }
}

// Each path cut short at its NUL names something that passes the checks (the
// bundle's own files, the fake client, the home folder): the NUL alone refuses.
TEST_F(AgentInstall, ANulInAnyPathIsRefusedAndTouchesNothing) {
  const std::string nul(1, '\0');
  const std::string badBundle = "Not found: bundled MCP executable or quorin skill; choose an installed app bundle";
  struct Case {
    fs::path mcp;
    fs::path skill;
    fs::path tool;
    fs::path home;
    std::string message;
  };
  const fs::path tool = bin_ / "claude";
  const std::vector<Case> cases = {
      {mcp_.string() + nul + "/x", skill_, tool, home_, badBundle},
      {mcp_, skill_.string() + nul + "/x", tool, home_, badBundle},
      {mcp_, skill_, tool.string() + nul + "/x", home_,
       "Not found: claude CLI; install it or use the manual connection command"},
      {mcp_, skill_, tool, home_.string() + nul + "/x", home_.string() + "\\u0000/x: Invalid argument"},
  };
  for (const Case& c : cases) {
    try {
      // The fifth argument names the client tool directly instead of having install search for it.
      AgentSetup::install("claude", c.mcp, c.skill, c.home, c.tool);
      ADD_FAILURE() << c.message;
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_TRUE(tree(home_).empty()) << c.message;
    EXPECT_TRUE(calls("claude").empty()) << c.message;
  }
}

TEST_F(AgentInstall, FirstClaudeInstallWritesEntrySkillAndHooks) {
  EXPECT_EQ(install("claude"),
            "MCP entry and quorin skill installed. Restart/reconnect claude, then run the reporting test.");

  // With no existing entry, the tool gets only an add and no remove.
  EXPECT_EQ(calls("claude"), Calls{claudeAdd()});  // nothing to remove yet
  EXPECT_EQ(readJSON(claudeConfig()).at("mcpServers").at("marlowick").at("command").as_string(), mcp_.string());

  std::map<std::string, std::string> skill = tree(claudeSkill());
  // The bundle's files are copied, and runtime.json is added recording the CLI beside the MCP
  // executable and the client name.
  EXPECT_EQ(skill.size(), 4u);
  EXPECT_EQ(skill["SKILL.md"], "# quorin\n");
  EXPECT_EQ(skill["scripts/report-hook.py"], "print('hook')\n");
  EXPECT_EQ(readJSON(claudeSkill() / "runtime.json"),
            (boost::json::value{{"cli", (mcp_.parent_path() / "marlowick").string()}, {"client", "claude"}}));

  boost::json::value settings = readJSON(settingsFile());
  // No settings existed before, so hooks is the only key written, holding one array for each of
  // the four reporting events.
  EXPECT_EQ(settings.as_object().size(), 1u);
  EXPECT_EQ(settings.at("hooks").as_object().size(), 4u);
  expectHooksOnceAtTheEnd(settings);
  // The home folder's quote is escaped for the shell that runs the hook.
  std::string command = std::string(settings.at("hooks").at("Stop").at(0).at("hooks").at(0).at("command").as_string());
  EXPECT_NE(command.find("/o'\\''neil home/.claude/skills/quorin/scripts/report-hook.py'"), std::string::npos);

  // A first install has nothing to back up.
  EXPECT_TRUE(backups().empty());
}

TEST_F(AgentInstall, SecondClaudeInstallBacksUpAndIsIdempotent) {
  install("claude");
  std::string firstConfig = files::readFile(claudeConfig());
  std::string firstSettings = files::readFile(settingsFile());
  // A file added to the installed skill is gone after the next install, but it survives in the
  // skill's backup.
  writeFile(claudeSkill() / "notes.md", "mine");

  install("claude");

  // When an entry already exists, the tool is asked to remove it before adding it again.
  EXPECT_EQ(calls("claude"), (Calls{claudeAdd(), claudeRemove(), claudeAdd()}));
  // Merging the hooks a second time leaves the settings byte-for-byte equal.
  EXPECT_EQ(files::readFile(settingsFile()), firstSettings);
  EXPECT_FALSE(fs::exists(claudeSkill() / "notes.md"));

  std::vector<fs::path> made = backups();
  // There are three backups (config, settings and skill), all sharing the suffix read from the
  // first.
  ASSERT_EQ(made.size(), 3u);
  std::string suffix = suffixIn(made[0].string());
  ASSERT_FALSE(suffix.empty());
  fs::path configBackup = claudeConfig().string() + suffix;
  fs::path settingsBackup = settingsFile().string() + suffix;
  fs::path skillBackup = claudeSkill().string() + suffix;
  EXPECT_EQ(std::set<fs::path>(made.begin(), made.end()),
            (std::set<fs::path>{configBackup, settingsBackup, skillBackup}));
  EXPECT_EQ(files::readFile(configBackup), firstConfig);
  // A config backup is created with mode 0600.
  EXPECT_EQ(mode(configBackup), 0600u);
  EXPECT_EQ(files::readFile(settingsBackup), firstSettings);
  EXPECT_EQ(files::readFile(skillBackup / "notes.md"), "mine");

  // Every install makes its own suffix.
  install("claude");
  // A further install adds three more backups under a fresh suffix rather than overwriting the
  // earlier ones.
  EXPECT_EQ(backups().size(), 6u);
}

TEST_F(AgentInstall, SettingsKeepTheirModeAndEverythingElse) {
  // The settings start at mode 0600 with another key and a person's own Stop hook.
  writeFile(
      settingsFile(),
      R"({"env": {"TOKEN": "s3cret"}, "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})",
      fs::perms(0600));
  install("claude");

  EXPECT_EQ(mode(settingsFile()), 0600u);
  boost::json::value settings = readJSON(settingsFile());
  EXPECT_EQ(settings.at("env"), (boost::json::value{{"TOKEN", "s3cret"}}));
  EXPECT_EQ(settings.at("hooks").at("Stop").at(0).at("hooks").at(0).at("command"), "say done");
  expectHooksOnceAtTheEnd(settings);
  // The settings are written for people to read: indented, keys sorted.
  std::string text = files::readFile(settingsFile());
  // Keys are written sorted, so env precedes hooks, with a two-space indent and a space before the
  // colon.
  EXPECT_LT(text.find("\"env\""), text.find("\"hooks\""));
  EXPECT_NE(text.find("\n  \"env\" : {\n"), std::string::npos);
}

TEST_F(AgentInstall, CodexGetsItsEntryThroughItsToolAndTheConfigIsBackedUp) {
  const std::string original = "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n";
  writeFile(codexConfig(), original);

  EXPECT_EQ(install("codex"),
            "MCP entry and quorin skill installed. Restart/reconnect codex, then run the reporting test.");

  // The codex tool gets no --transport or --scope flags.
  EXPECT_EQ(calls("codex"), (Calls{{"mcp", "add", "marlowick", "--", mcp_.string()}}));
  std::vector<fs::path> made = backups();
  // On a first install only the config is backed up, since no prior skill existed.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].parent_path(), codexConfig().parent_path());
  EXPECT_EQ(files::readFile(made[0]), original);
  EXPECT_EQ(mode(made[0]), 0600u);

  // The new config equals the old one plus the mcp_servers table, so every other key and profile
  // survives.
  std::vector<boost::json::value> read = readTOML({codexConfig(), made[0]});
  boost::json::value before = json::parse(R"({"model": "o3", "profiles": {"fast": {"model": "o4-mini"}}})");
  EXPECT_EQ(read[1], before);
  boost::json::object& config = read[0].as_object();
  EXPECT_EQ(config["mcp_servers"],
            (boost::json::value{{"marlowick", {{"command", mcp_.string()}, {"args", boost::json::array()}}}}));
  config.erase("mcp_servers");
  EXPECT_EQ(read[0], before);

  EXPECT_EQ(readJSON(codexSkill() / "runtime.json"),
            (boost::json::value{{"cli", (mcp_.parent_path() / "marlowick").string()}, {"client", "codex"}}));
  EXPECT_FALSE(fs::exists(home_ / ".claude"));
  EXPECT_FALSE(fs::exists(claudeConfig()));

  install("codex");
  EXPECT_EQ(calls("codex").size(), 2u);  // Codex replaces its entry itself: nothing to remove first
  EXPECT_EQ(backups().size(), 3u);       // the configuration, the first one's skill, this one's configuration
}

TEST_F(AgentInstall, FailureMidwayRestoresTheSkillAndKeepsEveryFile) {
  // Each case makes a different step fail while an older skill is in place. The message must start
  // with the shared restore text and the backup suffix, and end with that step's own cause.
  const std::string cannotRead = "The data couldn't be read because it isn't in the correct format: ";
  struct Case {
    const char* name;
    std::string client;
    std::function<void()> arrange;
    std::string cause;       // the end of the message
    bool toolChangedConfig;  // the client tool got to change its own file
  };
  const std::vector<Case> cases = {
      {"claude add fails", "claude", [&] { failOn("claude", "add"); },
       "Conflict: client configuration command failed; use the manual command to inspect its error", false},
      {"claude remove fails", "claude",
       [&] {
         // An existing entry forces a remove before the add, which is what lets the failing remove
         // be reached.
         writeFile(claudeConfig(), R"({"mcpServers": {"marlowick": null}})");
         failOn("claude", "remove");
       },
       "Conflict: client configuration command failed; use the manual command to inspect its error", false},
      {"claude config not JSON", "claude", [&] { writeFile(claudeConfig(), "{oops"); }, cannotRead, false},
      {"settings hold a list", "claude", [&] { writeFile(settingsFile(), "[1, 2]"); },
       "Conflict: Claude settings are not a JSON object", true},
      {"settings not JSON", "claude", [&] { writeFile(settingsFile(), "{\"a\": "); }, cannotRead, true},
      {"codex add fails", "codex", [&] { failOn("codex", "add"); },
       "Conflict: client configuration command failed; use the manual command to inspect its error", false},
  };
  for (const Case& c : cases) {
    // Each case starts from a clean home with no failure switch left over from the case before.
    fs::remove_all(home_);
    fs::create_directories(home_);
    fs::remove(bin_ / "claude.fail");
    fs::remove(bin_ / "codex.fail");
    fs::path skill = c.client == "claude" ? claudeSkill() : codexSkill();
    writeFile(skill / "SKILL.md", "an older skill");
    // The person's notes inside the older skill prove that the restore puts back the whole folder,
    // not just the bundle's files.
    writeFile(skill / "notes" / "mine.md", "the person's notes");
    writeFile(codexConfig(), "model = \"o3\"\n");
    writeFile(settingsFile(), R"({"model": "opus"})");
    writeFile(claudeConfig(), R"({"numStartups": 3})");
    c.arrange();
    std::map<std::string, std::string> before = tree(home_);

    std::string message = failure(c.client);
    std::string suffix = suffixIn(message);
    EXPECT_EQ(
        message.rfind("Conflict: Setup did not finish. The prior skill was restored; configuration backup suffix: " +
                          suffix + ". Recheck the marlowick entry and retry. " + c.cause,
                      0),
        0u)
        << c.name << ": " << message;

    std::map<std::string, std::string> after = tree(home_);
    // Apart from the exempt file, every file that existed before is unchanged, the restored skill
    // included.
    for (const auto& [name, content] : before) {
      if (c.toolChangedConfig && name == ".claude.json") continue;
      EXPECT_EQ(after[name], content) << c.name << ": " << name;
    }
    for (const auto& [name, content] : after) {
      if (before.contains(name)) continue;
      // Only backups are new, each a copy of what it backs up.
      std::size_t at = name.find(suffix);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << name;
      // Cutting the suffix out of a backup's path gives the path of the file it copies.
      std::string original = name.substr(0, at) + name.substr(at + suffix.size());
      ASSERT_TRUE(before.contains(original)) << c.name << ": " << name;
      EXPECT_EQ(content, before.at(original)) << c.name << ": " << name;
    }
  }
}

TEST_F(AgentInstall, ASkillLinkIsRefusedBeforeAnythingMoves) {
  fs::path elsewhere = root_ / "elsewhere";
  writeFile(elsewhere / "SKILL.md", "kept");
  fs::create_directories(claudeSkill().parent_path());
  // The skill folder is a link into another folder. Install must refuse before calling any tool
  // and leave both the link and its target's files alone.
  fs::create_directory_symlink(elsewhere, claudeSkill());

  EXPECT_EQ(failure("claude"), "Conflict: quorin skill is a symlink; use the manual setup path");
  EXPECT_TRUE(fs::is_symlink(claudeSkill()));
  EXPECT_EQ(tree(elsewhere), (std::map<std::string, std::string>{{"SKILL.md", "kept"}}));
  EXPECT_TRUE(calls("claude").empty());
}

// A settings file kept in a dotfiles folder stays linked there; names planted
// beside it are never written through; the backup is private.
TEST_F(AgentInstall, ALinkedSettingsFileIsWrittenThroughAndAPlantedOneIsNot) {
  fs::path real = root_ / "dotfiles" / "claude-settings.json";
  const std::string original = R"({"env": {"TOKEN": "s3cret"}})";
  writeFile(real, original, fs::perms(0640));
  writeFile(root_ / "victim", "precious");
  fs::create_directories(settingsFile().parent_path());
  fs::create_symlink(real, settingsFile());
  // This link sits at the settings file's temporary name and points at an outside file.
  fs::create_symlink(root_ / "victim", files::withSuffix(settingsFile(), "tmp"));

  install("claude");

  EXPECT_TRUE(fs::is_symlink(settingsFile()));
  boost::json::value settings = readJSON(real);
  EXPECT_EQ(settings.at("env"), (boost::json::value{{"TOKEN", "s3cret"}}));
  expectHooksOnceAtTheEnd(settings);
  // The target keeps its 0640 mode, so the new contents went into the linked file rather than
  // replacing the link.
  EXPECT_EQ(mode(real), 0640u) << "kept";
  EXPECT_EQ(files::readFile(root_ / "victim"), "precious");

  std::vector<fs::path> made = backups();
  ASSERT_EQ(made.size(), 1u);
  // The backup is placed beside the link, not beside the target.
  EXPECT_EQ(made[0].parent_path(), settingsFile().parent_path());
  EXPECT_EQ(files::readFile(made[0]), original);
  EXPECT_EQ(mode(made[0]), 0600u) << "a backup is a new file, private";
}

// A FIFO where a client file should be: a clear error, never a hang. Each
// install runs in a child process that fails the test when it is still
// running after 10 s.
TEST_F(AgentInstall, AFifoInPlaceOfAClientFileFailsAtOnce) {
  struct Case {
    fs::path fifo;
    std::string endOfMessage;
  };
  // For the settings FIFO the failure comes after setup began, so the message ends with the
  // restore text followed by the path's error.
  const Case cases[] = {
      {claudeConfig(), claudeConfig().string() + ": Not a regular file"},
      {settingsFile(), ". Recheck the marlowick entry and retry. " + settingsFile().string() + ": Not a regular file"},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.fifo.parent_path());
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    // The child's exit code tells the outcomes apart: 0 means the expected message, 2 another
    // message, and 3 that install succeeded.
    int status = testing::exitWithin10s([&] {
      try {
        install("claude");
      } catch (const std::exception& error) {
        return std::string(error.what()).ends_with(c.endOfMessage) ? 0 : 2;
      }
      return 3;
    });
    EXPECT_EQ(status, 0) << c.fifo;
    fs::remove(c.fifo);
  }
}

}  // namespace
}  // namespace marlowick::agentsetuptest
