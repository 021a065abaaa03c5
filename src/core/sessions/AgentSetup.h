#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Subprocess.h"

namespace marlowick::AgentSetup {

// Finding command-line tools (gh, codex, claude). Only absolute folders are
// ever searched: a relative PATH entry (an empty one included) would let the
// current folder, often a checked-out repository, supply the tool.

// The folders of a PATH value in order: split at ":", relative entries
// dropped. A missing value gives none.
std::vector<std::filesystem::path> pathFolders(std::optional<std::string_view> pathVariable);

// The PATH folders, then the fixed ones: "/opt/homebrew/bin",
// "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin" and
// `home`/.local/bin (left out when `home` is not absolute).
std::vector<std::filesystem::path> executableFolders(std::optional<std::string_view> pathVariable,
                                                     const std::filesystem::path& home);

// A regular file, after following links, that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The first folder/name that passes isExecutableFile().
std::optional<std::filesystem::path> firstExecutable(std::string_view name,
                                                     const std::vector<std::filesystem::path>& folders);

// `name` looked up in executableFolders() of this process's PATH and home
// folder. Never fails.
std::optional<std::filesystem::path> executable(std::string_view name);

// Running a client's own tool: output and errors go to the null device, input
// is /dev/null; only the exit status counts.
inline constexpr platform::Subprocess::Timeout kClientCommandTimeout{std::chrono::seconds(20), std::chrono::seconds(2)};

// Returns when the tool exits 0. Throws StoreError::conflict("client
// configuration command timed out") when it outlives the time-out (terminated,
// then killed after the grace period), StoreError::conflict("client
// configuration command failed; ...") on any other ending, and
// std::system_error when it cannot be started.
void run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
         platform::Subprocess::Timeout timeout = kClientCommandTimeout);

// Installing into an agent client ("codex" or "claude"): the MCP entry through
// the client's tool, a copy of the skill folder with its runtime.json and, for
// Claude, the reporting hooks. Everything replaced is backed up first under
// one fresh suffix; a failure after the skill was touched puts the previous
// skill back. Returns the confirmation sentence for the person. Each run of
// the client's tool has `timeout`.
std::string install(std::string_view client, const std::filesystem::path& mcpURL, const std::filesystem::path& skillURL,
                    const std::filesystem::path& home,
                    const std::optional<std::filesystem::path>& clientExecutable = std::nullopt,
                    platform::Subprocess::Timeout timeout = kClientCommandTimeout);

// The command Claude runs for every reporting hook: the skill's
// scripts/report-hook.py under python3, quoted for the shell.
std::string hookCommand(const std::filesystem::path& skillDestination);

// Puts one reporting hook entry carrying `command` at the end of each hook
// event's list in Claude's settings. Earlier hook objects with this command
// are removed from their entries; an entry is dropped only when that leaves
// it empty. Everything else, elements not understood included, stays.
void mergeReportingHooks(boost::json::object& settings, std::string_view command);

}  // namespace marlowick::AgentSetup
