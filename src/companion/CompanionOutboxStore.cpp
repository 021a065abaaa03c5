#include "companion/CompanionOutboxStore.h"

#include <string>

#include "companion/CompanionFilePersistence.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "wire/CompanionWire.h"

namespace marlowick {

namespace {

CompanionOutboxState decode(std::string_view text) {
  json::Document document;
  document.parse(text);
  json::Decoder decoder(wire::CompanionWire::decodeOptions());
  json::Node root = decoder.object(document.root());

  // The version decides whether the rest can be read at all.
  std::int64_t schemaVersion = CompanionOutboxState::currentSchemaVersion;
  json::FieldDecoder(decoder, root)("schemaVersion", schemaVersion, CompanionOutboxState::currentSchemaVersion);
  if (schemaVersion > CompanionOutboxState::currentSchemaVersion) {
    throw json::DecodeError("companion outbox schema " + std::to_string(schemaVersion) +
                            " is newer than this app supports");
  }
  CompanionOutboxState state;
  json::decodeValue(decoder, root, state);
  return state;
}

}  // namespace

CompanionOutboxStore::CompanionOutboxStore(std::filesystem::path url, CompanionOutboxLimits limits)
    : url_(std::move(url)), limits_(limits) {}

CompanionOutboxStore CompanionOutboxStore::besideStore(const std::filesystem::path& storeURL,
                                                       CompanionOutboxLimits limits) {
  return CompanionOutboxStore(StoreFiles(storeURL).companionOutbox(), limits);
}

CompanionOutboxState CompanionOutboxStore::load() const {
  std::lock_guard lock(mutex_);
  return stateFrom(files::readFileIfExists(url_));
}

CompanionOutboxState CompanionOutboxStore::load(const files::LockedFile& held) const {
  std::lock_guard lock(mutex_);
  return stateFrom(files::readFileIfExists(held.file));
}

CompanionOutboxState CompanionOutboxStore::stateFrom(const std::optional<std::string>& text) const {
  CompanionOutboxState state;
  if (text) state = decode(*text);
  state.limits = limits_;
  return state;
}

void CompanionOutboxStore::save(const files::LockedFile& held, const CompanionOutboxState& state) const {
  std::lock_guard lock(mutex_);
  CompanionFilePersistence::save(state, held, wire::CompanionWire::encoderStyle(true));
}

void CompanionOutboxStore::reset(const files::LockedFile& held) const {
  save(held, CompanionOutboxState{.limits = limits_});
}

files::LockedFile CompanionOutboxStore::lock() const { return files::lockBeside(url_); }

}  // namespace marlowick
