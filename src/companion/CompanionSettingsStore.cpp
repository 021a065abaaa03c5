/*
 * Reads and writes the publisher settings file, with an in-process mutex serializing calls on one
 * store object. load takes no file lock. save and update take the cross-process lock, and update
 * reads, changes and writes under a single hold. A missing file decodes to the default settings.
 */
#include "companion/CompanionSettingsStore.h"

#include "companion/CompanionFilePersistence.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"
#include "wire/CompanionWire.h"

namespace marlowick {

CompanionSettingsStore::CompanionSettingsStore(std::filesystem::path url) : url_(std::move(url)) {}

// StoreFiles derives the settings path from the store file's path.
CompanionSettingsStore CompanionSettingsStore::besideStore(const std::filesystem::path& storeURL) {
  return CompanionSettingsStore(StoreFiles(storeURL).companionSettings());
}

namespace {

// The relay, the account and what is sent come from it: only the person's
// own file, or root's, says where their secrets go.
constexpr files::Owners kOwners = files::Owners::personOrRoot;

// Errors name `file`.
CompanionPublisherSettings decode(const std::filesystem::path& file, const std::optional<std::string>& text) {
  // When no file exists, the result is default-constructed settings rather than an error.
  if (!text) return {};
  return json::decodeFileText<CompanionPublisherSettings>(file.string(), *text, wire::CompanionWire::decodeOptions());
}

}  // namespace

CompanionPublisherSettings CompanionSettingsStore::loadLocked(const files::LockedFile& held) {
  return decode(held.file.path(), files::readFileIfExists(held.file));
}

void CompanionSettingsStore::saveLocked(const files::LockedFile& held, const CompanionPublisherSettings& settings) {
  CompanionFilePersistence::save(settings, held, wire::CompanionWire::encoderStyle(true));
}

CompanionPublisherSettings CompanionSettingsStore::load() const {
  // Only the in-process mutex is held here; the file lock is not taken for a plain read.
  std::lock_guard lock(mutex_);
  return decode(url_, files::readFileIfExists(StoreFiles::reach(url_, kOwners)));
}

void CompanionSettingsStore::save(const CompanionPublisherSettings& settings) const {
  std::lock_guard lock(mutex_);
  // Blocks until the file lock is free instead of failing when another holder has it.
  files::LockedFile held = StoreFiles::lock(url_, files::FileLock::Wait::block, kOwners);
  saveLocked(held, settings);
}

CompanionPublisherSettings CompanionSettingsStore::update(
    const std::function<void(CompanionPublisherSettings&)>& change) const {
  std::lock_guard lock(mutex_);
  files::LockedFile held = StoreFiles::lock(url_, files::FileLock::Wait::block, kOwners);
  // The file is read through the held lock, not through url_, so the read sees the same file that
  // will be written.
  CompanionPublisherSettings settings = loadLocked(held);
  change(settings);
  saveLocked(held, settings);
  return settings;
}

}  // namespace marlowick
