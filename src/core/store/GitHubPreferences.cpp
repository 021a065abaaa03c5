#include "core/store/GitHubPreferences.h"

#include "core/model/GitHubSync.h"
#include "core/model/StoreError.h"
#include "platform/Files.h"

namespace marlowick {

std::filesystem::path GitHubPreferences::url(const std::filesystem::path& storeURL) {
  return storeURL.parent_path() / kFileName;
}

GitHubPreferences GitHubPreferences::read(const std::filesystem::path& storeURL) {
  auto text = files::readFileIfExists(url(storeURL));
  if (!text) return {};
  return json::decodeText<GitHubPreferences>(*text);
}

void GitHubPreferences::save(const std::filesystem::path& storeURL) const {
  if (!defaultRepository.empty()) GitHubSync::checkRepository(defaultRepository);
  files::createPrivateDirectories(storeURL.parent_path());
  files::writeAtomically(url(storeURL), json::encode(*this, json::JsonStyle::store()));
}

void GitHubPreferences::requireEnabled(const std::filesystem::path& storeURL) {
  if (!read(storeURL).enabled) throw StoreError::conflict(std::string(kDisabledMessage));
}

}  // namespace marlowick
