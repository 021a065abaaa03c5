#include <cerrno>
#include <system_error>

#include "core/model/StoreError.h"
#include "core/sessions/AgentSetup.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/JsonWriter.h"
#include "platform/Unicode.h"

namespace marlowick::AgentSetup {

namespace fs = std::filesystem;

namespace {

// Where one client keeps what an install touches, and the one backup suffix
// every file and folder replaced by this install gets.
struct Destinations {
  bool claude;
  fs::path configFile;
  fs::path skill;
  std::string suffix;

  fs::path backupOf(const fs::path& path) const {
    fs::path backup = path;
    backup += suffix;
    return backup;
  }
};

Destinations destinationsFor(std::string_view client, const fs::path& home) {
  bool claude = client == "claude";
  return {claude, claude ? home / ".claude.json" : home / ".codex" / "config.toml",
          claude ? home / ".claude" / "skills" / "quorin" : home / ".agents" / "skills" / "quorin",
          ".quorin-backup-" + crypto::newUUID()};
}

// Something, even a dangling link, is at the path.
bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string runtimeJSON(const fs::path& mcpURL, std::string_view client) {
  json::JsonWriter writer(json::JsonStyle::store());
  writer.beginObject();
  writer.key("cli");
  writer.string((mcpURL.parent_path() / "marlowick").string());
  writer.key("client");
  writer.string(client);
  writer.endObject();
  return writer.take();
}

// Claude refuses to add an entry that exists, so an earlier one goes first.
void removeEarlierClaudeEntry(const fs::path& tool, const fs::path& home, platform::Subprocess::Timeout timeout) {
  std::string text;
  try {
    // The client's own file: as large as the client lets it grow.
    text = files::readFile(home / ".claude.json", files::kAnySize);
  } catch (const std::system_error&) {
    return;
  }
  boost::json::value config = json::parse(text);
  const boost::json::value* servers = config.is_object() ? config.get_object().if_contains("mcpServers") : nullptr;
  if (servers && servers->is_object() && servers->get_object().contains("marlowick")) {
    run(tool, {"mcp", "remove", "--scope", "user", "marlowick"}, timeout);
  }
}

std::vector<std::string> registrationArguments(bool claude, const fs::path& mcpURL) {
  if (claude) return {"mcp", "add", "--transport", "stdio", "--scope", "user", "marlowick", "--", mcpURL.string()};
  return {"mcp", "add", "marlowick", "--", mcpURL.string()};
}

void installHooks(const Destinations& to, const fs::path& home) {
  fs::path settingsFile = home / ".claude" / "settings.json";
  boost::json::value settings = boost::json::object();
  if (std::optional<std::string> text = files::readFileIfExists(settingsFile, files::kAnySize)) {
    settings = json::parse(*text);
    if (!settings.is_object()) throw StoreError::conflict("Claude settings are not a JSON object");
    // Private, as every file this system creates: the settings may hold secrets.
    files::copyFile(settingsFile, to.backupOf(settingsFile), fs::perms::owner_read | fs::perms::owner_write);
  }
  mergeReportingHooks(settings.get_object(), hookCommand(to.skill));
  fs::create_directories(settingsFile.parent_path());
  json::JsonWriter writer(json::JsonStyle::cli());
  writer.value(settings);
  // Through a link to a dotfiles folder, keeping the file's mode.
  files::writeAtomically(settingsFile, writer.take());
}

// Steps after the skill was moved aside: a failure puts it back.
void installSkillAndEntry(const Destinations& to, std::string_view client, const fs::path& tool, const fs::path& mcpURL,
                          const fs::path& skillURL, const fs::path& home, platform::Subprocess::Timeout timeout) {
  try {
    fs::create_directories(to.skill.parent_path());
    fs::copy(skillURL, to.skill, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    files::writeAtomically(to.skill / "runtime.json", runtimeJSON(mcpURL, client));
    if (to.claude) removeEarlierClaudeEntry(tool, home, timeout);
    run(tool, registrationArguments(to.claude, mcpURL), timeout);
    if (to.claude) installHooks(to, home);
  } catch (const std::exception& error) {
    std::error_code ignored;
    fs::remove_all(to.skill, ignored);
    if (occupied(to.backupOf(to.skill))) fs::rename(to.backupOf(to.skill), to.skill, ignored);
    throw StoreError::conflict("Setup did not finish. The prior skill was restored; configuration backup suffix: " +
                               to.suffix + ". Recheck the marlowick entry and retry. " + error.what());
  }
}

}  // namespace

std::string install(std::string_view client, const fs::path& mcpURL, const fs::path& skillURL, const fs::path& home,
                    const std::optional<fs::path>& clientExecutable, platform::Subprocess::Timeout timeout) {
  if (client != "codex" && client != "claude") throw StoreError::conflict("unsupported client");
  std::optional<fs::path> tool = clientExecutable ? clientExecutable : executable(client);
  if (!tool || files::holdsNul(tool->native())) {
    throw StoreError::notFound(std::string(client) + " CLI; install it or use the manual connection command");
  }
  std::error_code ec;
  if (files::holdsNul(mcpURL.native()) || files::holdsNul(skillURL.native()) || !isExecutableFile(mcpURL) ||
      !fs::exists(skillURL / "SKILL.md", ec)) {
    throw StoreError::notFound("bundled MCP executable or quorin skill; choose an installed app bundle");
  }
  // Every destination lies below it; no rule of its own names a bad one. The
  // NUL is shown escaped: a description is read only up to its first NUL.
  if (files::holdsNul(home.native())) {
    throw std::system_error(EINVAL, std::generic_category(), unicode::escapingControlCharacters(home.string()));
  }

  Destinations to = destinationsFor(client, home);
  if (fs::exists(to.configFile)) {
    files::copyFile(to.configFile, to.backupOf(to.configFile), fs::perms::owner_read | fs::perms::owner_write);
  }
  std::error_code linkError;
  if (fs::is_symlink(fs::symlink_status(to.skill, linkError))) {
    throw StoreError::conflict("quorin skill is a symlink; use the manual setup path");
  }
  if (occupied(to.skill)) fs::rename(to.skill, to.backupOf(to.skill));

  installSkillAndEntry(to, client, *tool, mcpURL, skillURL, home, timeout);
  return "MCP entry and quorin skill installed. Restart/reconnect " + std::string(client) +
         ", then run the reporting test.";
}

}  // namespace marlowick::AgentSetup
