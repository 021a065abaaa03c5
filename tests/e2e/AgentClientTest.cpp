// Agent setup against the real Claude Code client (npm, pinned in
// tests/agent-client, installed by scripts/test): after our install, the
// client itself lists the "marlowick" server as connected. Runs offline: the
// listing starts the server over stdio and needs no login.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/sessions/AgentSetup.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Variable() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(RealClaudeClient, ListsTheInstalledServerAsConnected) {
  fs::path claude = fs::path(AGENT_CLIENT_DIR) / "node_modules" / ".bin" / "claude";
  if (!AgentSetup::isExecutableFile(claude)) {
    if (std::getenv("MARLOWICK_REQUIRE_AGENT_CLIENT")) FAIL() << "no Claude Code client at " << claude;
    GTEST_SKIP() << "run npm ci in tests/agent-client for the real Claude Code client";
  }
  fs::path root = fs::temp_directory_path() / ("marlowick-claude-" + crypto::newUUID());
  fs::path home = root / "home";
  fs::path skill = root / "skill";
  fs::create_directories(home);
  fs::create_directories(skill / "scripts");
  std::ofstream(skill / "SKILL.md") << "# quorin\n";
  std::ofstream(skill / "scripts" / "report-hook.py") << "import sys\n";

  // The client and the server it starts see only the temporary home and store.
  Variable homeVariable("HOME", home.string());
  Variable store("MARLOWICK_STORE", (root / "store" / "store-v3.json").string());
  Variable data("XDG_DATA_HOME", (root / "data").string());
  Variable config("XDG_CONFIG_HOME", (root / "config").string());
  Variable quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  Variable noUpdates("DISABLE_AUTOUPDATER", "1");
  // The client's own wait for the server it lists, as patient as ours below:
  // this test checks the client and the server, not how quickly a loaded
  // machine starts them.
  Variable serverWait("MCP_TIMEOUT", "120000");

  // Twice: the second install must first remove the entry the first one added,
  // or the client refuses to add it again.
  // The client starts slowly on a loaded machine: its commands get far more
  // than the product's time-out, which bounds only a client that hangs.
  const platform::Subprocess::Timeout patient{120s, 2s};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(AgentSetup::install("claude", MARLOWICK_MCP, skill, home, claude, patient),
              "MCP entry and quorin skill installed. Restart/reconnect claude, then run the reporting test.");
  }
  boost::json::value written = json::parse(files::readFile(home / ".claude.json"));
  EXPECT_EQ(written.at("mcpServers").at("marlowick").at("command").as_string(), MARLOWICK_MCP);

  platform::Subprocess::Options options;
  options.output = platform::Subprocess::Output::pipe;
  options.errors = platform::Subprocess::Errors::joined;
  options.timeout = patient;
  platform::Subprocess::Result listed = platform::Subprocess::run(claude, {"mcp", "list"}, options);
  EXPECT_TRUE(listed.succeeded()) << listed.output;
  std::size_t line = listed.output.find("marlowick: ");
  ASSERT_NE(line, std::string::npos) << listed.output;
  std::string entry = listed.output.substr(line, listed.output.find('\n', line) - line);
  EXPECT_NE(entry.find(MARLOWICK_MCP), std::string::npos) << entry;
  EXPECT_NE(entry.find("Connected"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("Failed"), std::string::npos) << entry;

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace marlowick
