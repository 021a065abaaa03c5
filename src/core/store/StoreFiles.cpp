#include "core/store/StoreFiles.h"

#include <string>

namespace marlowick {
namespace fs = std::filesystem;

namespace {

constexpr char kDeletedPlans[] = "deleted-plans";

}  // namespace

StoreFiles::StoreFiles(const fs::path& storeURL)
    : store_(files::FolderEntry::resolve(storeURL, {.foreignLink = files::ForeignLink::refuse})) {}

LockedStoreFiles StoreFiles::lockForTransaction(const fs::path& storeURL, files::MissingFolder missing,
                                                const StoreFiles* heldAlready) {
  files::LockedFile held = files::lockBeside(storeURL, files::FileLock::Wait::block, missing,
                                             files::ForeignLink::refuse, heldAlready ? &heldAlready->store_ : nullptr);
  return {StoreFiles(std::move(held.file)), std::move(held.lock)};
}

fs::path StoreFiles::lock() const { return files::withSuffix(store(), "lock"); }

files::FolderEntry StoreFiles::schemaBackup(std::int64_t schemaVersion) const {
  return store_.sibling(
      files::withSuffix(store_.name(), "schema-" + std::to_string(schemaVersion) + ".backup").string());
}

files::FolderEntry StoreFiles::migrationBackup() const {
  return store_.sibling(files::withSuffix(store_.name(), "before-v3.backup").string());
}

fs::path StoreFiles::deletedPlans() const { return store().parent_path() / kDeletedPlans; }

files::Folder StoreFiles::openDeletedPlans() const { return store_.folder().subfolder(kDeletedPlans); }

fs::path StoreFiles::celebrations() const { return files::sidecarPath(store(), "celebrations.json"); }

fs::path StoreFiles::watchState() const { return files::sidecarPath(store(), "watchers.json"); }

fs::path StoreFiles::githubSettings() const { return store().parent_path() / "github-settings.json"; }

fs::path StoreFiles::companionSettings() const { return store().parent_path() / "companion-publisher.json"; }

fs::path StoreFiles::companionOutbox() const { return store().parent_path() / "companion-outbox.json"; }

}  // namespace marlowick
