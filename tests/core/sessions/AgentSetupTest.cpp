/*
 * Tests the parts AgentSetup uses to find and run client tools and to merge hooks. These are the
 * folders searched for an executable, which files count as executable, how a client command is run
 * and judged, the shell quoting of the hook command, and the merge of reporting hooks into
 * existing settings. kFixed lists the folders appended after PATH's absolute entries. Its last
 * entry is the .local/bin of the home /h.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "AgentSetupTesting.h"
#include "core/model/StoreError.h"
#include "core/sessions/AgentSetup.h"

namespace marlowick::agentsetuptest {
namespace {

using namespace std::chrono_literals;
using Folders = std::vector<fs::path>;

// These are in search order. The last one depends on the home and is dropped when the home is
// empty or relative.
const Folders kFixed = {"/opt/homebrew/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin",
                        "/h/.local/bin"};

Folders withFixed(Folders folders) {
  folders.insert(folders.end(), kFixed.begin(), kFixed.end());
  return folders;
}

TEST(ExecutableLookup, FoldersComeFromAbsolutePathEntriesThenTheFixedOnes) {
  struct Case {
    std::optional<std::string_view> path;
    Folders expected;
  };
  const Case cases[] = {
      {std::nullopt, withFixed({})},
      {"", withFixed({})},
      {":/usr/bin::", withFixed({"/usr/bin"})},
      {"/b:/a:/b", withFixed({"/b", "/a", "/b"})},
      // Relative entries, the empty one included, would search the current folder.
      {".:bin:/a:./tools:~/bin", withFixed({"/a"})},
  };
  for (const Case& c : cases) {
    // The second argument is the home folder, which supplies the final fixed folder.
    EXPECT_EQ(AgentSetup::executableFolders(c.path, "/h"), c.expected) << (c.path ? *c.path : "unset");
  }
  Folders noHome = kFixed;
  noHome.pop_back();
  EXPECT_EQ(AgentSetup::executableFolders("", ""), noHome);
  EXPECT_EQ(AgentSetup::executableFolders("", "relative/home"), noHome);
}

class ExecutableFiles : public AgentSetupFixture {};

TEST_F(ExecutableFiles, OnlyAnExecutableRegularFileIsFound) {
  fs::path tool = root_ / "real" / "tool";
  writeFile(tool, "#!/bin/sh\n", fs::perms(0755));
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    bool found;
  };
  // Links are followed, and a link counts only when its target is an executable regular file.
  // Folders, links to folders, files without execute permission and dangling links do not count.
  const Case cases[] = {
      {"executable file", [&](const fs::path& f) { writeFile(f / "tool", "", fs::perms(0700)); }, true},
      {"link to an executable file", [&](const fs::path& f) { fs::create_symlink(tool, f / "tool"); }, true},
      {"folder named like the tool", [&](const fs::path& f) { fs::create_directories(f / "tool"); }, false},
      {"link to a folder", [&](const fs::path& f) { fs::create_directory_symlink(root_, f / "tool"); }, false},
      {"file without execute permission", [&](const fs::path& f) { writeFile(f / "tool", "", fs::perms(0644)); },
       false},
      {"dangling link", [&](const fs::path& f) { fs::create_symlink(root_ / "none", f / "tool"); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Fresh folders for each case keep one case's tool from leaking into the next.
    fs::path first = root_ / ("first" + std::to_string(n));
    fs::path second = root_ / ("second" + std::to_string(n++));
    fs::create_directories(first);
    writeFile(second / "tool", "", fs::perms(0755));
    c.make(first);
    EXPECT_EQ(AgentSetup::isExecutableFile(first / "tool"), c.found) << c.name;
    // A candidate that fails the test hands the search on to the next folder.
    EXPECT_EQ(AgentSetup::firstExecutable("tool", {first, second}), c.found ? first / "tool" : second / "tool")
        << c.name;
  }
  // A search that finds nothing returns nullopt instead of throwing.
  EXPECT_EQ(AgentSetup::firstExecutable("tool", {root_ / "missing"}), std::nullopt);
}

TEST_F(ExecutableFiles, ProcessLookupReadsPathAndHomeButNeverTheCurrentFolder) {
  const std::string name = "marlowick-lookup-probe";
  fs::path work = root_ / "checkout";
  writeFile(work / name, "", fs::perms(0755));
  writeFile(work / "bin" / name, "", fs::perms(0755));
  fs::path previous = fs::current_path();
  fs::current_path(work);
  // The probe exists in the current folder and in its bin. Each of these PATH values could reach
  // it only through an empty or relative entry, so none may find it.
  for (const char* path : {"", ":", ".", "bin", "./bin:"}) {
    ScopedVariable variable("PATH", std::string(path));
    EXPECT_EQ(AgentSetup::executable(name), std::nullopt) << "PATH=" << path;
  }
  {
    ScopedVariable variable("PATH", (work / "bin").string());
    EXPECT_EQ(AgentSetup::executable(name), work / "bin" / name);
  }
  writeFile(home_ / ".local" / "bin" / name, "", fs::perms(0755));
  {
    // With PATH unset only the fixed folders are searched, and the probe is found in the home's
    // .local/bin.
    ScopedVariable variable("PATH", std::nullopt);
    EXPECT_EQ(AgentSetup::executable(name), home_ / ".local" / "bin" / name);
  }
  fs::current_path(previous);
}

class ClientCommand : public AgentSetupFixture {
 protected:
  fs::path script(const std::string& body) {
    // Each script gets a unique name, so cases never run each other's tool.
    fs::path path = bin_ / ("tool-" + crypto::newUUID());
    writeFile(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
    return path;
  }
};

TEST_F(ClientCommand, OnlyTheExitStatusCounts) {
  const std::string failed =
      "Conflict: client configuration command failed; use the manual command to inspect its error";
  const std::string timedOut = "Conflict: client configuration command timed out";
  struct Case {
    const char* body;
    std::string error;
  };
  // Output on either stream is ignored. A nonzero exit and death by a signal both read as failure.
  const Case cases[] = {
      {"echo chatter; echo more >&2; exit 0", ""},
      {"echo 'tool says no' >&2; exit 3", failed},
      {"kill -KILL $$", failed},
      {"exec sleep 30", timedOut},                               // ends on SIGTERM in the grace period
      {"trap '' TERM; while :; do sleep 0.05; done", timedOut},  // ignores SIGTERM: killed
  };
  for (const Case& c : cases) {
    // Short only where the time-out is what the case is about: a tool that
    // ends by itself never meets it, however slowly it starts.
    platform::Subprocess::Timeout timeout{200ms, 200ms};
    // The first value bounds the run and the second is the grace period after SIGTERM before the
    // tool is killed.
    if (c.error != timedOut) timeout = {60s, 1s};
    try {
      AgentSetup::run(script(c.body), {"mcp", "add"}, timeout);
      EXPECT_EQ(c.error, "") << c.body;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.error) << c.body;
    }
    int status;
    // waitpid returning -1 means no child remains, so every case, the time-outs included, reaped
    // its process.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.body << ": a child was left unreaped";
  }
  // A tool that does not exist surfaces as std::system_error, not as a StoreError.
  EXPECT_THROW(AgentSetup::run(bin_ / "missing", {}), std::system_error);
}

TEST_F(ClientCommand, ArgumentsArriveAsTheyAreWithoutAShell) {
  // The last argument holds a space, $( ), a semicolon, a star and both kinds of quote. A shell
  // would have split or expanded it.
  AgentSetup::run(bin_ / "codex", {"mcp", "add", "marlowick", "--", "/a b/$(x);'\"*"});
  EXPECT_EQ(calls("codex"),
            (std::vector<std::vector<std::string>>{{"mcp", "add", "marlowick", "--", "/a b/$(x);'\"*"}}));
}

TEST(AgentHooks, CommandQuotesTheScriptPathForTheShell) {
  // Single quotes wrap the path, and an inner quote becomes '\'' (close the quote, add an escaped
  // quote, reopen).
  EXPECT_EQ(AgentSetup::hookCommand("/home/o'neil/.claude/skills/quorin"),
            "/usr/bin/env python3 '/home/o'\\''neil/.claude/skills/quorin/scripts/report-hook.py'");
  EXPECT_EQ(AgentSetup::hookCommand("/h/s"), "/usr/bin/env python3 '/h/s/scripts/report-hook.py'");
}

// This is the exact entry the merge appends: the command with a timeout of 10, plus a * matcher
// when asked for.
boost::json::object ourEntry(std::string_view command, bool matcher) {
  boost::json::object entry{
      {"hooks", boost::json::array{{{"type", "command"}, {"command", command}, {"timeout", 10}}}}};
  if (matcher) entry["matcher"] = "*";
  return entry;
}

TEST(AgentHooks, MergeKeepsThePersonsHooksAndWhatItDoesNotUnderstand) {
  const std::string ours = "/usr/bin/env python3 '/h/s/scripts/report-hook.py'";
  // Stop mixes junk values, our command with and without a timeout, a hooks string and an empty
  // hooks list. TaskCreated is not a list.
  boost::json::object settings = json::parse(R"({
    "model": "opus",
    "hooks": {
      "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit"}]}],
      "Stop": [
        "junk",
        {"hooks": [{"type": "command", "command": "notify-send done"},
                   {"type": "command", "command": "/usr/bin/env python3 '/h/s/scripts/report-hook.py'", "timeout": 10}]},
        7,
        {"hooks": [{"type": "command", "command": "/usr/bin/env python3 '/h/s/scripts/report-hook.py'"}]},
        {"hooks": "not a list"},
        {"hooks": []}
      ],
      "TaskCreated": {"not": "a list"}
    }
  })")
                                     .as_object();

  AgentSetup::mergeReportingHooks(settings, ours);

  // Our command is removed from every entry and an entry left empty by that is dropped. Junk
  // values, the non-list hooks and the entry whose hooks were already empty stay, and ours is
  // appended last. TaskCreated becomes a list holding only ours.
  boost::json::value expected = json::parse(R"({
    "model": "opus",
    "hooks": {
      "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit"}]}],
      "Stop": ["junk", {"hooks": [{"type": "command", "command": "notify-send done"}]}, 7,
               {"hooks": "not a list"}, {"hooks": []}]
    }
  })");
  boost::json::object& hooks = expected.as_object()["hooks"].as_object();
  hooks["Stop"].as_array().push_back(ourEntry(ours, false));
  hooks["PostToolUse"] = boost::json::array{ourEntry(ours, true)};
  hooks["TaskCreated"] = boost::json::array{ourEntry(ours, false)};
  hooks["TaskCompleted"] = boost::json::array{ourEntry(ours, false)};
  EXPECT_EQ(boost::json::value(settings), expected);

  // Merging again changes nothing.
  boost::json::object again = settings;
  AgentSetup::mergeReportingHooks(again, ours);
  EXPECT_EQ(again, settings);

  // Hooks that are not an object are replaced by the four events alone.
  boost::json::object listed = json::parse(R"({"hooks": [1, 2], "env": {"A": "b"}})").as_object();
  AgentSetup::mergeReportingHooks(listed, ours);
  EXPECT_EQ(listed["env"], (boost::json::value{{"A", "b"}}));
  // env survives, and hooks becomes an object holding the four events.
  EXPECT_EQ(listed["hooks"].as_object().size(), 4u);
}

}  // namespace
}  // namespace marlowick::agentsetuptest
