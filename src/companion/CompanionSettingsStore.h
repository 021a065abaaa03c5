#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "companion/CompanionPublisherSettings.h"
#include "platform/Files.h"

namespace marlowick {

// Owns "companion-publisher.json". Every write holds the file's lock,
// "companion-publisher.json.lock" beside it, and an update re-reads the file
// under it, so that a change made by another process at the same time is
// kept. Nothing else is locked while it is held.
class CompanionSettingsStore {
 public:
  explicit CompanionSettingsStore(std::filesystem::path url);
  // The file beside the store file.
  static CompanionSettingsStore besideStore(const std::filesystem::path& storeURL);

  const std::filesystem::path& url() const { return url_; }

  // The defaults when there is no file; never writes. A file that cannot be
  // read or decoded throws its error (json::DecodeError for text that is not
  // settings) and stays as it is: no default replaces it.
  CompanionPublisherSettings load() const;
  void save(const CompanionPublisherSettings& settings) const;
  // Load, change, save as one step, also across processes. A change that
  // throws writes nothing; it runs under the lock and takes none itself.
  CompanionPublisherSettings update(const std::function<void(CompanionPublisherSettings&)>& change) const;

 private:
  static CompanionPublisherSettings loadLocked(const files::LockedFile& held);
  static void saveLocked(const files::LockedFile& held, const CompanionPublisherSettings& settings);

  std::filesystem::path url_;
  mutable std::mutex mutex_;
};

}  // namespace marlowick
