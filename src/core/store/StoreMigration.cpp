#include "core/store/StoreMigration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <list>
#include <optional>
#include <system_error>
#include <vector>

#include "core/store/QuorinStore.h"
#include "core/store/StoreFiles.h"
#include "platform/Json.h"

namespace marlowick::StoreMigration {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRetiredSchemaVersion = std::numeric_limits<std::int64_t>::max();

// Absolute, with "." and ".." and symbolic links resolved as far as the path
// exists, so that two spellings of one file compare equal.
fs::path standardised(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  return (error ? absolute : canonical).lexically_normal();
}

// Anything there, a dangling symbolic link included, counts as present.
bool entryExists(const files::FolderEntry& file) {
  struct stat info {};
  return file.folder() && ::fstatat(file.folder().fd(), file.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

StoreError sameFile() { return StoreError::conflict("migration requires a separate destination"); }

StoreError destinationExists() {
  return StoreError::conflict("destination already exists; migration will not overwrite it");
}

StoreError backupExists() {
  return StoreError::conflict("migration backup already exists; inspect recovery state before retrying");
}

StoreError sidecarExists(const files::FolderEntry& sidecar) {
  return StoreError::conflict("migration sidecar already exists: " + sidecar.name());
}

// The lock of `other`, when it is held already.
const files::FileLock* held(const std::optional<LockedStoreFiles>& other) { return other ? &other->lock : nullptr; }

// Locked as a transaction locks a store. Paths that differ as text may
// still lead to the lock file held already (`other`), through links or as
// another name of that file: that lock is not awaited a second time.
LockedStoreFiles lockStore(const fs::path& url, MissingFolder missing, const files::FileLock* other) {
  try {
    return StoreFiles::lockForTransaction(url, missing, other);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::resource_deadlock_would_occur) throw sameFile();
    throw;
  }
}

// A source whose folder is missing is refused here, before anything is made.
LockedStoreFiles lockSource(const fs::path& url, const files::FileLock* destination) {
  try {
    return lockStore(url, MissingFolder::fail, destination);
  } catch (const std::system_error&) {
    throw StoreError::conflict("cannot lock migration source");
  }
}

// Whether the destination is the file that the source's backup is written
// to first: the migrated store would replace the only copy of the original.
bool isBackupOf(const files::FolderEntry& destination, const StoreFiles& legacy) {
  return destination.folder() && destination == legacy.migrationBackup();
}

// The same, judged before any lock file is made, where both paths lead
// somewhere now; what they lead to under the locks decides.
bool leadsToBackupOf(const fs::path& destinationURL, const fs::path& legacyURL) {
  try {
    return isBackupOf(files::FolderEntry::resolve(destinationURL), StoreFiles(legacyURL));
  } catch (const std::exception&) {
    return false;  // left to the locks, which refuse it in their own words
  }
}

// Refused here, before the destination's folder or either lock file is
// made: a source behind a link into something missing (a volume not
// mounted) is the store's own "No such file or directory". Anything else
// wrong with the path is left to the source's lock.
void refuseSourceLeadingNowhere(const fs::path& legacyURL) {
  std::optional<files::FolderEntry> source;
  try {
    source = files::FolderEntry::resolve(legacyURL, {.foreignLink = files::ForeignLink::refuse});
  } catch (const std::exception&) {
    return;
  }
  if (source->leadsNowhere()) throw std::system_error(ENOENT, std::generic_category(), source->path().string());
}

// A sidecar of the source to carry, read whole by the side files' rule.
struct Carried {
  files::FolderEntry to;
  std::string bytes;
};

std::string encodeWithSchema(StoreSnapshot snapshot, std::int64_t schemaVersion) {
  snapshot.schemaVersion = schemaVersion;
  return json::encode(snapshot, json::JsonStyle::store());
}

// Makes `file` new, kept in `made`, or refuses with `taken` when the name
// was taken since it was checked (another user's entry is refused as
// theirs).
void create(std::list<files::NewFile>& made, const files::FolderEntry& file, std::string_view bytes,
            const StoreError& taken) {
  if (!made.emplace_back(file, bytes).place()) throw taken;
}

}  // namespace

void migrate(const fs::path& legacyURL, const fs::path& destinationURL) {
  fs::path legacyKey = standardised(legacyURL);
  fs::path destinationKey = standardised(destinationURL);
  if (legacyKey == destinationKey || leadsToBackupOf(destinationURL, legacyURL)) throw sameFile();
  refuseSourceLeadingNowhere(legacyURL);

  // Every migration takes the two locks in the order of the standardised
  // paths, however the caller spelled them, so two crossed migrations cannot
  // each hold one lock and wait for the other. Released in reverse order.
  // Each is then read and written through the folder its lock confirmed.
  bool legacyFirst = legacyKey.native() < destinationKey.native();
  std::optional<LockedStoreFiles> legacyLock;
  std::optional<LockedStoreFiles> destinationLock;
  auto lockLegacy = [&] { legacyLock.emplace(lockSource(legacyURL, held(destinationLock))); };
  auto lockNew = [&] { destinationLock.emplace(lockStore(destinationURL, MissingFolder::create, held(legacyLock))); };
  if (legacyFirst) {
    lockLegacy();
    lockNew();
  } else {
    lockNew();
    lockLegacy();
  }
  const StoreFiles& legacy = legacyLock->files;
  const StoreFiles& destination = destinationLock->files;
  if (isBackupOf(destination.storeEntry(), legacy)) throw sameFile();

  // Judged where the path leads: a link to a store not made yet is no store.
  if (entryExists(destination.storeEntry())) throw destinationExists();
  std::string legacyBytes = files::readFile(legacy.storeEntry());
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(legacyBytes);
  if (snapshot.schemaVersion > QuorinStore::currentSchemaVersion) {
    throw StoreError::conflict("source is newer or retired; use the current store");
  }
  files::FolderEntry backup = legacy.migrationBackup();
  files::refuseAnotherUsers(backup);
  if (entryExists(backup)) throw backupExists();
  // Every sidecar is read, and its destination name checked, before the
  // first write: a refusal leaves the source as it was, with no backup that
  // would refuse the retry.
  std::vector<Carried> carried;
  for (auto sidecar : StoreFiles::kMigratedSidecars) {
    std::optional<std::string> bytes = files::readFileIfExists(StoreFiles::reach((legacy.*sidecar)()));
    if (!bytes) continue;
    files::FolderEntry to = destination.storeEntry().sibling((destination.*sidecar)().filename().string());
    if (entryExists(to)) throw sidecarExists(to);
    carried.push_back({std::move(to), std::move(*bytes)});
  }

  // Each name below is taken by a step that never replaces what another
  // process put there since it was checked.
  std::list<files::NewFile> made;
  bool retired = false;
  try {
    create(made, backup, legacyBytes, backupExists());
    for (const Carried& sidecar : carried) create(made, sidecar.to, sidecar.bytes, sidecarExists(sidecar.to));

    // Retired before the destination appears: a crash in between leaves the
    // data in the backup and the retired file, never two live stores.
    files::NewFile migrated(destination.storeEntry(), encodeWithSchema(snapshot, QuorinStore::currentSchemaVersion));
    files::writeAtomically(legacy.storeEntry(), encodeWithSchema(std::move(snapshot), kRetiredSchemaVersion));
    retired = true;
    if (!migrated.place()) throw destinationExists();
  } catch (...) {
    // Should a step fail (the destination's name taken meanwhile), the
    // source is put back as it was, live, and only then does what this
    // migration made go, so that a retry once the cause is gone finds none
    // of it in its way. A failed put-back keeps the backup.
    if (retired) files::writeAtomically(legacy.storeEntry(), legacyBytes);
    for (files::NewFile& file : made) file.withdraw();
    throw;
  }
}

}  // namespace marlowick::StoreMigration
