#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace marlowick {

// Every file that belongs to one store, named here and nowhere else: the
// store file, its lock, backups, sidecars, the settings, companion files and
// archives beside it. All are named after the file that the store's path
// leads to when it is resolved (files::resolvedPath), so every name of one
// store sees one state. A symbolic link of another user's at the store's path
// is refused (files::ForeignLinkRefused), for reading and writing alike.
//
// A transaction resolves once and names everything it touches from that one
// answer, so that a link switched while it runs cannot split its lock, its
// read and its write between two files. The lock of any of these files is
// files::lockFileOf(file), taken with files::lockBeside.
class StoreFiles {
 public:
  // Resolves `storeURL` now; touches nothing on disk.
  explicit StoreFiles(const std::filesystem::path& storeURL) : StoreFiles(storeURL, false) {}
  // Resolves `storeURL` for a transaction, making the missing folders on the
  // way first, so that the file named is the file a write will create.
  static StoreFiles forTransaction(const std::filesystem::path& storeURL) { return StoreFiles(storeURL, true); }

  // The store file itself.
  const std::filesystem::path& store() const { return store_; }
  // "<store>.lock".
  std::filesystem::path lock() const;
  // "<store>.schema-<N>.backup": the file as schema N left it, before the
  // store first rewrote it.
  std::filesystem::path schemaBackup(std::int64_t schemaVersion) const;
  // "<store>.before-v3.backup": an old store as it was before migration.
  std::filesystem::path migrationBackup() const;
  // "deleted-plans/" beside the store: the archives of deleted plans.
  std::filesystem::path deletedPlans() const;
  // "<store less its extension>.celebrations.json".
  std::filesystem::path celebrations() const;
  // "<store less its extension>.watchers.json": the session-watch state.
  std::filesystem::path watchState() const;
  // "github-settings.json" beside the store.
  std::filesystem::path githubSettings() const;
  // "companion-publisher.json" beside the store.
  std::filesystem::path companionSettings() const;
  // "companion-outbox.json" beside the store.
  std::filesystem::path companionOutbox() const;

  // The sidecars that migration carries from an old store to the new one.
  static constexpr std::array kMigratedSidecars = {&StoreFiles::watchState, &StoreFiles::celebrations};

 private:
  StoreFiles(const std::filesystem::path& storeURL, bool createFolders);

  std::filesystem::path store_;
};

}  // namespace marlowick
