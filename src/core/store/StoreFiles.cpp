#include "core/store/StoreFiles.h"

#include <string>

#include "platform/Files.h"

namespace marlowick {
namespace fs = std::filesystem;

StoreFiles::StoreFiles(const fs::path& storeURL, bool createFolders)
    : store_(
          files::resolvedPath(storeURL, {.foreignLink = files::ForeignLink::refuse, .createFolders = createFolders})) {}

fs::path StoreFiles::lock() const { return files::lockFileOf(store_); }

fs::path StoreFiles::schemaBackup(std::int64_t schemaVersion) const {
  return files::withSuffix(store_, "schema-" + std::to_string(schemaVersion) + ".backup");
}

fs::path StoreFiles::migrationBackup() const { return files::withSuffix(store_, "before-v3.backup"); }

fs::path StoreFiles::deletedPlans() const { return store_.parent_path() / "deleted-plans"; }

fs::path StoreFiles::celebrations() const { return files::sidecarPath(store_, "celebrations.json"); }

fs::path StoreFiles::watchState() const { return files::sidecarPath(store_, "watchers.json"); }

fs::path StoreFiles::githubSettings() const { return store_.parent_path() / "github-settings.json"; }

fs::path StoreFiles::companionSettings() const { return store_.parent_path() / "companion-publisher.json"; }

fs::path StoreFiles::companionOutbox() const { return store_.parent_path() / "companion-outbox.json"; }

}  // namespace marlowick
