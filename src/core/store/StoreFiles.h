#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "platform/Files.h"

namespace marlowick {

struct LockedStoreFiles;

// What taking a store's lock does when the store's folder is missing.
enum class MissingFolder {
  create,  // makes the folders the path names, as a first use does
  fail,    // std::system_error (ENOENT), and nothing is made
};

// Every file that belongs to one store, named here and nowhere else: the
// store file, its lock, backups, sidecars, the settings, companion files and
// archives beside it. All are named after the file that the store's path
// leads to when it is resolved (files::FolderEntry::resolve), so every name of
// one store sees one state; a path that leads nowhere names none of them
// (std::system_error, ENOENT, for the store's path). Each is reached by the
// store's rule (files::ForeignLink::refuse): a symbolic link of another
// user's there, or a file of theirs in a shared sticky folder, is refused
// (files::ForeignLinkRefused), for reading and writing alike, and so is
// their folder there on the way. The files that decide where the person's
// secrets and publications go are read and written with
// files::Owners::personOrRoot.
//
// A transaction resolves once, under the store's lock (lockForTransaction),
// and reaches everything it touches through the folder that answer holds
// open, so that a link switched or a folder moved while it runs cannot split
// its lock, its read and its write between two files. The lock of any of
// these files is files::lockFileOf(file), taken with lock(file).
class StoreFiles {
 public:
  // Resolves `storeURL` now; touches nothing on disk.
  explicit StoreFiles(const std::filesystem::path& storeURL);
  explicit StoreFiles(files::FolderEntry store) : store_(std::move(store)) {}

  // Takes the store's lock as files::lockBeside does, making the missing
  // folders on the way first (or, with MissingFolder::fail, refusing a store
  // whose folder is missing), and names the files of the store it confirmed.
  // A path whose lock file is `heldAlready`, a lock the caller holds, gives
  // std::system_error(EDEADLK).
  static LockedStoreFiles lockForTransaction(const std::filesystem::path& storeURL,
                                             MissingFolder missing = MissingFolder::create,
                                             const files::FileLock* heldAlready = nullptr);

  // A file beside a store, named by one of the accessors below, reached by
  // the store's rule without taking its lock: its own link that leads
  // nowhere is ENOENT for it; a folder missing where its path names it
  // leaves it missing, or is made with `createFolders`. Reading or writing
  // it takes whose file `owners` says.
  static files::FolderEntry reach(const std::filesystem::path& file, files::Owners owners = files::Owners::any,
                                  bool createFolders = false);
  // The same file with its lock held (files::lockBeside), its missing
  // folders made where its path names them.
  static files::LockedFile lock(const std::filesystem::path& file,
                                files::FileLock::Wait wait = files::FileLock::Wait::block,
                                files::Owners owners = files::Owners::any);

  // The store file itself.
  const std::filesystem::path& store() const { return store_.path(); }
  // The same, reached through its folder.
  const files::FolderEntry& storeEntry() const { return store_; }
  // "<store>.lock".
  std::filesystem::path lock() const;
  // "<store>.schema-<N>.backup": the file as schema N left it, before the
  // store first rewrote it.
  files::FolderEntry schemaBackup(std::int64_t schemaVersion) const;
  // "<store>.before-v3.backup": an old store as it was before migration.
  files::FolderEntry migrationBackup() const;
  // "deleted-plans/" beside the store: the archives of deleted plans.
  std::filesystem::path deletedPlans() const;
  // The same folder held open, made (0700) when missing.
  files::Folder openDeletedPlans() const;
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
  // `name` beside the store file, unless the store's path leads nowhere.
  std::filesystem::path beside(const std::filesystem::path& name) const;

  files::FolderEntry store_;
};

// A store's files with the store's lock held.
struct LockedStoreFiles {
  StoreFiles files;
  files::FileLock lock;
};

}  // namespace marlowick
