/*
 * Resolves a store's path once into a folder entry that refuses foreign links, and derives every
 * companion file's path or entry from that single resolution.
 */
#include "core/store/StoreFiles.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace marlowick {
namespace fs = std::filesystem;

namespace {

constexpr char kDeletedPlans[] = "deleted-plans";

}  // namespace

StoreFiles::StoreFiles(const fs::path& storeURL)
    : store_(files::FolderEntry::resolve(storeURL, {.foreignLink = files::ForeignLink::refuse})) {}

// The store file named here is the one that files::lockBeside resolved while taking the lock. The
// lock's own folder is created only with MissingFolder::create.
LockedStoreFiles StoreFiles::lockForTransaction(const fs::path& storeURL, MissingFolder missing,
                                                const files::FileLock* heldAlready) {
  files::LockedFile held = files::lockBeside(
      storeURL, files::FileLock::Wait::block,
      {.foreignLink = files::ForeignLink::refuse, .createFolders = missing == MissingFolder::create}, heldAlready);
  return {StoreFiles(std::move(held.file)), std::move(held.lock)};
}

files::FolderEntry StoreFiles::reach(const fs::path& file, files::Owners owners, bool createFolders) {
  files::FolderEntry entry = files::FolderEntry::resolve(
      file, {.foreignLink = files::ForeignLink::refuse, .createFolders = createFolders, .owners = owners});
  // An entry that resolved but leads nowhere is reported as ENOENT for the requested path.
  if (entry.leadsNowhere()) throw std::system_error(ENOENT, std::generic_category(), file.string());
  return entry;
}

files::LockedFile StoreFiles::lock(const fs::path& file, files::FileLock::Wait wait, files::Owners owners) {
  return files::lockBeside(file, wait,
                           {.foreignLink = files::ForeignLink::refuse, .createFolders = true, .owners = owners});
}

// Every path accessor built on this helper inherits its ENOENT check.
fs::path StoreFiles::beside(const fs::path& name) const {
  if (store_.leadsNowhere()) throw std::system_error(ENOENT, std::generic_category(), store().string());
  return store().parent_path() / name;
}

fs::path StoreFiles::lock() const { return beside(files::withSuffix(store_.name(), "lock")); }

// For schema version 2, the suffix passed to withSuffix is "schema-2.backup".
files::FolderEntry StoreFiles::schemaBackup(std::int64_t schemaVersion) const {
  return store_.sibling(
      files::withSuffix(store_.name(), "schema-" + std::to_string(schemaVersion) + ".backup").string());
}

files::FolderEntry StoreFiles::migrationBackup() const {
  return store_.sibling(files::withSuffix(store_.name(), "before-v3.backup").string());
}

fs::path StoreFiles::deletedPlans() const { return beside(kDeletedPlans); }

// Opens the folder through the store's held folder instead of resolving the path again.
files::Folder StoreFiles::openDeletedPlans() const { return store_.folder().subfolder(kDeletedPlans); }

fs::path StoreFiles::celebrations() const { return beside(files::sidecarPath(store_.name(), "celebrations.json")); }

fs::path StoreFiles::watchState() const { return beside(files::sidecarPath(store_.name(), "watchers.json")); }

fs::path StoreFiles::githubSettings() const { return beside("github-settings.json"); }

fs::path StoreFiles::companionSettings() const { return beside("companion-publisher.json"); }

fs::path StoreFiles::companionOutbox() const { return beside("companion-outbox.json"); }

}  // namespace marlowick
