#include "companion/CompanionSettingsStore.h"

#include "companion/CompanionFilePersistence.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"
#include "wire/CompanionWire.h"

namespace marlowick {

CompanionSettingsStore::CompanionSettingsStore(std::filesystem::path url) : url_(std::move(url)) {}

CompanionSettingsStore CompanionSettingsStore::besideStore(const std::filesystem::path& storeURL) {
  return CompanionSettingsStore(StoreFiles(storeURL).companionSettings());
}

CompanionPublisherSettings CompanionSettingsStore::loadLocked() const {
  auto text = files::readFileIfExists(url_);
  if (!text) return {};
  return json::decodeFileText<CompanionPublisherSettings>(url_.string(), *text, wire::CompanionWire::decodeOptions());
}

void CompanionSettingsStore::saveLocked(const CompanionPublisherSettings& settings) const {
  CompanionFilePersistence::save(settings, url_, wire::CompanionWire::encoderStyle(true));
}

CompanionPublisherSettings CompanionSettingsStore::load() const {
  std::lock_guard lock(mutex_);
  return loadLocked();
}

void CompanionSettingsStore::save(const CompanionPublisherSettings& settings) const {
  std::lock_guard lock(mutex_);
  files::FileLock held = files::lockBeside(url_);
  saveLocked(settings);
}

CompanionPublisherSettings CompanionSettingsStore::update(
    const std::function<void(CompanionPublisherSettings&)>& change) const {
  std::lock_guard lock(mutex_);
  files::FileLock held = files::lockBeside(url_);
  CompanionPublisherSettings settings = loadLocked();
  change(settings);
  saveLocked(settings);
  return settings;
}

}  // namespace marlowick
