/*
 * Finds command-line tools and runs them. The search covers absolute PATH folders first, then
 * fixed ones, and takes the first executable regular file it meets. executable() reads PATH and
 * the home folder, and firstExecutable() walks the folder list in order, so PATH entries win over
 * the fixed folders. run() applies a time-out and turns a bad outcome into a StoreError.
 */
#include "core/sessions/AgentSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/model/StoreError.h"
#include "platform/Files.h"

namespace marlowick::AgentSetup {

namespace fs = std::filesystem;

std::vector<fs::path> pathFolders(std::optional<std::string_view> pathVariable) {
  std::vector<fs::path> folders;
  if (!pathVariable) return folders;
  std::string_view rest = *pathVariable;
  while (!rest.empty()) {
    // For PATH "/usr/bin::bin:/opt/x", the empty and "bin" entries are dropped, giving /usr/bin
    // and /opt/x. The break ends the loop after the last entry, so a trailing colon adds nothing.
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<fs::path> executableFolders(std::optional<std::string_view> pathVariable, const fs::path& home) {
  std::vector<fs::path> folders = pathFolders(pathVariable);
  for (const char* fixed : {"/opt/homebrew/bin", "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin"}) {
    folders.emplace_back(fixed);
  }
  if (home.is_absolute()) folders.push_back(home / ".local" / "bin");
  return folders;
}

bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  // stat follows links. faccessat with AT_EACCESS checks execute permission against the effective
  // user and group IDs.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<fs::path> firstExecutable(std::string_view name, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  return firstExecutable(
      name, executableFolders(path ? std::optional<std::string_view>(path) : std::nullopt, files::homeFolder()));
}

void run(const fs::path& tool, const std::vector<std::string>& arguments, platform::Subprocess::Timeout timeout) {
  platform::Subprocess::Options options;
  options.timeout = timeout;
  platform::Subprocess::Result result = platform::Subprocess::run(tool, arguments, options);
  // The time-out is checked first, so a killed tool reports a time-out rather than a plain
  // failure.
  if (result.timedOut) throw StoreError::conflict("client configuration command timed out");
  if (!result.succeeded()) {
    throw StoreError::conflict("client configuration command failed; use the manual command to inspect its error");
  }
}

}  // namespace marlowick::AgentSetup
