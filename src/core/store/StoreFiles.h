#pragma once

#include <filesystem>
#include <string_view>

namespace marlowick::StoreFiles {

// Every file that belongs to a store (its lock, backups, sidecars, the
// settings, companion files and archives in its folder) is named after the
// store file that a symbolic link at `storeURL` names, resolved as the lock
// always was: so every name of one store sees one state. A path that is no
// link, or does not exist yet, stands as given.
std::filesystem::path resolved(const std::filesystem::path& storeURL);

// `name` in the resolved store's folder ("github-settings.json", "deleted-plans").
std::filesystem::path inFolder(const std::filesystem::path& storeURL, std::string_view name);

// The resolved store's name with its last extension replaced ("watchers.json"
// gives "store-v3.watchers.json").
std::filesystem::path sidecar(const std::filesystem::path& storeURL, std::string_view extension);

// The resolved store's full name with ".<suffix>" appended ("store-v3.json.lock").
std::filesystem::path withSuffix(const std::filesystem::path& storeURL, std::string_view suffix);

}  // namespace marlowick::StoreFiles
