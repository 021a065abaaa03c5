/*
 * Reads and writes the outbox state file as JSON. Loading checks the schema version before
 * decoding the rest, so a newer file fails with its own message rather than as damage; a missing
 * file gives a fresh state. Every loaded state takes the store's limits, which are never read from
 * disk. Saves go through CompanionFilePersistence under the caller's file lock, and the mutex
 * serialises load and save calls on one store object.
 */
#include "companion/CompanionOutboxStore.h"

#include <string>

#include "companion/CompanionFilePersistence.h"
#include "core/store/StoreFiles.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "wire/CompanionWire.h"

namespace marlowick {

namespace {

// What is published to the person's relay, and when, comes from it: only
// the person's own file, or root's, says so.
constexpr files::Owners kOwners = files::Owners::personOrRoot;

// Damage names the file; a newer schema is no damage and keeps its own words.
CompanionOutboxState decode(const std::string& file, std::string_view text) {
  json::Document document;
  json::Decoder decoder(wire::CompanionWire::decodeOptions());
  // A file without the field decodes as the current version.
  std::int64_t schemaVersion = CompanionOutboxState::currentSchemaVersion;
  // The first pass reads only schemaVersion and keeps the parsed object for the second pass.
  json::Node root = json::decodingFile(file, [&] {
    document.parse(text);
    json::Node object = decoder.object(document.root());
    json::FieldDecoder(decoder, object)("schemaVersion", schemaVersion, CompanionOutboxState::currentSchemaVersion);
    return object;
  });

  // The version decides whether the rest can be read at all.
  if (schemaVersion > CompanionOutboxState::currentSchemaVersion) {
    throw json::DecodeError("companion outbox schema " + std::to_string(schemaVersion) +
                            " is newer than this app supports");
  }
  CompanionOutboxState state;
  json::decodingFile(file, [&] { json::decodeValue(decoder, root, state); });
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
  // Reads without the file lock, so another process may save right after this returns.
  return stateFrom(url_, files::readFileIfExists(StoreFiles::reach(url_, kOwners)));
}

CompanionOutboxState CompanionOutboxStore::load(const files::LockedFile& held) const {
  std::lock_guard lock(mutex_);
  return stateFrom(held.file.path(), files::readFileIfExists(held.file));
}

CompanionOutboxState CompanionOutboxStore::stateFrom(const std::filesystem::path& file,
                                                     const std::optional<std::string>& text) const {
  CompanionOutboxState state;
  if (text) state = decode(file.string(), *text);
  // Limits come from the store, not the file, since fields never encodes them.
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

files::LockedFile CompanionOutboxStore::lock() const {
  // Blocks until the lock is free and applies the same owner rule as reads.
  return StoreFiles::lock(url_, files::FileLock::Wait::block, kOwners);
}

}  // namespace marlowick
