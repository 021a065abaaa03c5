#include "core/store/StoreMigration.h"

#include <limits>
#include <system_error>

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

// Anything at the path, a dangling symbolic link included, counts as present.
bool entryExists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// A source whose folder is missing is refused here, before anything is made.
files::FileLock lockStore(const StoreFiles& store) {
  try {
    return files::lockBeside(store.store(), files::FileLock::Wait::block, files::MissingFolder::fail);
  } catch (const std::system_error&) {
    throw StoreError::conflict("cannot lock migration source");
  }
}

std::string encodeWithSchema(StoreSnapshot snapshot, std::int64_t schemaVersion) {
  snapshot.schemaVersion = schemaVersion;
  return json::encode(snapshot, json::JsonStyle::store());
}

}  // namespace

void migrate(const fs::path& legacyURL, const fs::path& destinationURL) {
  fs::path legacyKey = standardised(legacyURL);
  fs::path destinationKey = standardised(destinationURL);
  if (legacyKey == destinationKey) throw StoreError::conflict("migration requires a separate destination");

  files::createPrivateDirectories(destinationURL.parent_path());
  // Each resolved once, for its lock, its reads and its writes.
  StoreFiles legacy(legacyURL);
  StoreFiles destination = StoreFiles::forTransaction(destinationURL);

  // Every migration takes the two locks in the order of the standardised
  // paths, however the caller spelled them, so two crossed migrations cannot
  // each hold one lock and wait for the other. Released in reverse order.
  bool legacyFirst = legacyKey.native() < destinationKey.native();
  files::FileLock firstLock = lockStore(legacyFirst ? legacy : destination);
  files::FileLock secondLock = lockStore(legacyFirst ? destination : legacy);

  if (entryExists(destinationURL)) {
    throw StoreError::conflict("destination already exists; migration will not overwrite it");
  }
  std::string legacyBytes = files::readFile(legacy.store());
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(legacyBytes);
  if (snapshot.schemaVersion > QuorinStore::currentSchemaVersion) {
    throw StoreError::conflict("source is newer or retired; use the current store");
  }
  fs::path backup = legacy.migrationBackup();
  if (entryExists(backup)) {
    throw StoreError::conflict("migration backup already exists; inspect recovery state before retrying");
  }
  files::writeAtomically(backup, legacyBytes);

  std::string migratedBytes = encodeWithSchema(snapshot, QuorinStore::currentSchemaVersion);
  for (auto sidecar : StoreFiles::kMigratedSidecars) {
    fs::path from = (legacy.*sidecar)();
    fs::path to = (destination.*sidecar)();
    if (!fs::exists(from)) continue;
    if (entryExists(to)) throw StoreError::conflict("migration sidecar already exists: " + to.filename().string());
    files::writeAtomically(to, files::readFile(from));
  }

  // Retired before the destination appears: a crash in between leaves the
  // data in the backup and the retired file, never two live stores.
  files::writeAtomically(legacy.store(), encodeWithSchema(std::move(snapshot), kRetiredSchemaVersion));
  files::writeAtomically(destination.store(), migratedBytes);
}

}  // namespace marlowick::StoreMigration
