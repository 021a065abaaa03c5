/*
 * Reads, saves and checks the GitHub switch and default repository kept in the settings file that
 * StoreFiles names for a store. read falls back to the defaults only when the file is absent, save
 * checks the repository before replacing the file, and requireEnabled turns a disabled switch into
 * a conflict error.
 */
#include "core/store/GitHubPreferences.h"

#include "core/model/GitHubSync.h"
#include "core/model/StoreError.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"

namespace marlowick {

std::filesystem::path GitHubPreferences::url(const std::filesystem::path& storeURL) {
  return StoreFiles(storeURL).githubSettings();
}

GitHubPreferences GitHubPreferences::read(const std::filesystem::path& storeURL) {
  std::filesystem::path file = url(storeURL);
  // It says where the person's issues go, so it counts only as their own.
  auto text = files::readFileIfExists(StoreFiles::reach(file, files::Owners::personOrRoot));
  if (!text) return {};
  return json::decodeFileText<GitHubPreferences>(file.string(), *text);
}

void GitHubPreferences::save(const std::filesystem::path& storeURL) const {
  // The check runs before any write, so a bad repository leaves the existing file as it was.
  if (!defaultRepository.empty()) GitHubSync::checkRepository(defaultRepository);
  files::writeAtomically(StoreFiles::reach(url(storeURL), files::Owners::personOrRoot, true),
                         json::encode(*this, json::JsonStyle::store()));
}

void GitHubPreferences::requireEnabled(const std::filesystem::path& storeURL) {
  if (!read(storeURL).enabled) throw StoreError::conflict(std::string(kDisabledMessage));
}

}  // namespace marlowick
