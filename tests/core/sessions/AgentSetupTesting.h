// Temporary homes, skill folders and fake client tools for the agent setup tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "core/sessions/AgentSetup.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"
#include "support/FolderWalk.h"

namespace marlowick::agentsetuptest {

namespace fs = std::filesystem;

// Sets a variable of this process for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedVariable() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

inline void writeFile(const fs::path& path, const std::string& text, fs::perms permissions = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, permissions);
}

inline boost::json::value readJSON(const fs::path& path) { return json::parse(files::readFile(path)); }

inline unsigned mode(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

// Every file and link below `root` by relative path, with its content.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : testsupport::entriesBelow(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    std::error_code error;
    if (entry.is_symlink(error)) {
      entries[name] = "-> " + fs::read_symlink(entry.path(), error).string();
    } else if (entry.is_regular_file(error)) {
      if (auto bytes = files::readFileIfExists(entry.path())) entries[name] = *bytes;
    } else {
      entries[name] = "<folder>";
    }
  }
  return entries;
}

// TOML files read by a real TOML parser (Python's tomllib), as JSON values
// in the order given; one interpreter reads them all.
inline std::vector<boost::json::value> readTOML(const std::vector<fs::path>& paths) {
  std::optional<fs::path> python = AgentSetup::executable("python3");
  if (!python) throw std::runtime_error("python3 is needed to read TOML");
  std::vector<std::string> arguments = {
      "-c", "import json, sys, tomllib; print(json.dumps([tomllib.load(open(p, 'rb')) for p in sys.argv[1:]]))"};
  for (const fs::path& path : paths) arguments.push_back(path.string());
  platform::Subprocess::Options options;
  options.output = platform::Subprocess::Output::pipe;
  options.errors = platform::Subprocess::Errors::joined;
  platform::Subprocess::Result result = platform::Subprocess::run(*python, arguments, options);
  if (!result.succeeded()) throw std::runtime_error("not TOML: " + result.output);
  boost::json::value documents = json::parse(result.output);
  return {documents.as_array().begin(), documents.as_array().end()};
}

// A fake `claude` or `codex` (plain sh: it starts in no time): records each
// argument list as a NUL-separated file in <bin>/<name>.calls/, exits 3 when
// <bin>/<name>.fail names one of its arguments, and edits the client's
// configuration below $HOME roughly as the real tool does.
inline constexpr const char* kFakeClient = R"sh(#!/bin/sh
bin=$(dirname "$0")
name=$(basename "$0")
mkdir -p "$bin/$name.calls"
n=$(ls "$bin/$name.calls" | wc -l)
printf '%s\0' "$@" >"$bin/$name.calls/$(printf %04d "$n")"
if [ -f "$bin/$name.fail" ]; then
  fail=$(cat "$bin/$name.fail")
  for arg; do [ "$arg" = "$fail" ] && exit 3; done
fi
for last; do :; done
case "$name $1 $2" in
  "claude mcp add")
    grep -qs '"marlowick"' "$HOME/.claude.json" && exit 1
    printf '{"mcpServers": {"%s": {"type": "stdio", "command": "%s", "args": []}}}' "$7" "$last" >"$HOME/.claude.json" ;;
  "claude mcp remove")
    printf '{"mcpServers": {}}' >"$HOME/.claude.json" ;;
  "codex mcp add")
    mkdir -p "$HOME/.codex"
    grep -qsF "[mcp_servers.$3]" "$HOME/.codex/config.toml" ||
      printf '\n[mcp_servers.%s]\ncommand = "%s"\nargs = []\n' "$3" "$last" >>"$HOME/.codex/config.toml" ;;
esac
exit 0
)sh";

// A temporary home with a bundle (MCP server and skill folder) and the fake
// clients first on PATH; HOME points at the home.
class AgentSetupFixture : public ::testing::Test {
 protected:
  AgentSetupFixture()
      : root_(fs::temp_directory_path() / ("marlowick-setup-" + crypto::newUUID())),
        // A quote in the home folder tests the hook command's shell quoting everywhere.
        home_(root_ / "o'neil home"),
        bin_(root_ / "bin"),
        mcp_(root_ / "bundle" / "marlowick-mcp"),
        skill_(root_ / "bundle" / "skill"),
        homeVariable_("HOME", home_.string()),
        pathVariable_("PATH", bin_.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")) {
    fs::create_directories(home_);
    writeFile(bin_ / "claude", kFakeClient, fs::perms(0755));
    writeFile(bin_ / "codex", kFakeClient, fs::perms(0755));
    writeFile(mcp_, "#!/bin/sh\n", fs::perms(0755));
    writeFile(skill_ / "SKILL.md", "# quorin\n");
    writeFile(skill_ / "scripts" / "report-hook.py", "print('hook')\n", fs::perms(0755));
    writeFile(skill_ / "runtime.json", "{\"stale\": true}");
  }
  ~AgentSetupFixture() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string install(const std::string& client) { return AgentSetup::install(client, mcp_, skill_, home_); }

  // The argument lists a fake client was run with, in order.
  std::vector<std::vector<std::string>> calls(const std::string& client) const {
    std::vector<std::vector<std::string>> result;
    fs::path folder = bin_ / (client + ".calls");
    for (const auto& record : testsupport::entriesOf(folder)) {
      std::string text = files::readFile(record.path());
      auto& arguments = result.emplace_back();
      for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(text.substr(start, end - start));
      }
    }
    return result;
  }
  void failOn(const std::string& client, const std::string& argument) const {
    writeFile(bin_ / (client + ".fail"), argument);
  }

  // Files below home whose names carry a backup suffix.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& entry : testsupport::entriesBelow(home_)) {
      if (entry.path().filename().string().find(".quorin-backup-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }

  fs::path root_;
  fs::path home_;
  fs::path bin_;
  fs::path mcp_;
  fs::path skill_;

 private:
  ScopedVariable homeVariable_;
  ScopedVariable pathVariable_;
};

}  // namespace marlowick::agentsetuptest
