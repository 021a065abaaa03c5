#include "core/store/StoreMigration.h"

#include <array>
#include <limits>
#include <optional>
#include <system_error>

#include "core/store/QuorinStore.h"
#include "core/store/StoreFiles.h"
#include "platform/Json.h"

namespace marlowick::StoreMigration {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRetiredSchemaVersion = std::numeric_limits<std::int64_t>::max();
constexpr std::array<std::string_view, 2> kSidecars = {"watchers.json", "celebrations.json"};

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

void lockStore(std::optional<files::FileLock>& slot, const fs::path& store) {
  try {
    slot.emplace(QuorinStore::lockURL(store), files::FileLock::Wait::block);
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

  // Every migration takes the two locks in the order of the standardised
  // paths, however the caller spelled them, so two crossed migrations cannot
  // each hold one lock and wait for the other. Released in reverse order.
  bool legacyFirst = legacyKey.native() < destinationKey.native();
  std::optional<files::FileLock> firstLock;
  std::optional<files::FileLock> secondLock;
  lockStore(firstLock, legacyFirst ? legacyURL : destinationURL);
  lockStore(secondLock, legacyFirst ? destinationURL : legacyURL);

  if (entryExists(destinationURL)) {
    throw StoreError::conflict("destination already exists; migration will not overwrite it");
  }
  std::string legacyBytes = files::readFile(legacyURL);
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(legacyBytes);
  if (snapshot.schemaVersion > QuorinStore::currentSchemaVersion) {
    throw StoreError::conflict("source is newer or retired; use the current store");
  }
  fs::path backup = StoreFiles::withSuffix(legacyURL, "before-v3.backup");
  if (entryExists(backup)) {
    throw StoreError::conflict("migration backup already exists; inspect recovery state before retrying");
  }
  files::writeAtomically(backup, legacyBytes);

  std::string migratedBytes = encodeWithSchema(snapshot, QuorinStore::currentSchemaVersion);
  for (std::string_view suffix : kSidecars) {
    fs::path from = StoreFiles::sidecar(legacyURL, suffix);
    fs::path to = StoreFiles::sidecar(destinationURL, suffix);
    if (!fs::exists(from)) continue;
    if (entryExists(to)) throw StoreError::conflict("migration sidecar already exists: " + to.filename().string());
    files::writeAtomically(to, files::readFile(from));
  }

  // Retired before the destination appears: a crash in between leaves the
  // data in the backup and the retired file, never two live stores.
  files::writeAtomically(legacyURL, encodeWithSchema(std::move(snapshot), kRetiredSchemaVersion));
  files::writeAtomically(destinationURL, migratedBytes);
}

}  // namespace marlowick::StoreMigration
