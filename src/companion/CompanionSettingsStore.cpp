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

namespace {

CompanionPublisherSettings decode(const std::optional<std::string>& text) {
  if (!text) return {};
  return json::decodeText<CompanionPublisherSettings>(*text, wire::CompanionWire::decodeOptions());
}

}  // namespace

CompanionPublisherSettings CompanionSettingsStore::loadLocked(const files::LockedFile& held) {
  return decode(files::readFileIfExists(held.file));
}

void CompanionSettingsStore::saveLocked(const files::LockedFile& held, const CompanionPublisherSettings& settings) {
  CompanionFilePersistence::save(settings, held, wire::CompanionWire::encoderStyle(true));
}

CompanionPublisherSettings CompanionSettingsStore::load() const {
  std::lock_guard lock(mutex_);
  return decode(files::readFileIfExists(url_));
}

void CompanionSettingsStore::save(const CompanionPublisherSettings& settings) const {
  std::lock_guard lock(mutex_);
  files::LockedFile held = files::lockBeside(url_);
  saveLocked(held, settings);
}

CompanionPublisherSettings CompanionSettingsStore::update(
    const std::function<void(CompanionPublisherSettings&)>& change) const {
  std::lock_guard lock(mutex_);
  files::LockedFile held = files::lockBeside(url_);
  CompanionPublisherSettings settings = loadLocked(held);
  change(settings);
  saveLocked(held, settings);
  return settings;
}

}  // namespace marlowick
