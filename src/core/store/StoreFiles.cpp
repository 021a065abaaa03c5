#include "core/store/StoreFiles.h"

#include "platform/Files.h"

namespace marlowick::StoreFiles {

std::filesystem::path resolved(const std::filesystem::path& storeURL) { return files::resolvedPath(storeURL); }

std::filesystem::path inFolder(const std::filesystem::path& storeURL, std::string_view name) {
  return resolved(storeURL).parent_path() / name;
}

std::filesystem::path sidecar(const std::filesystem::path& storeURL, std::string_view extension) {
  return files::sidecarPath(resolved(storeURL), extension);
}

std::filesystem::path withSuffix(const std::filesystem::path& storeURL, std::string_view suffix) {
  return files::withSuffix(resolved(storeURL), suffix);
}

}  // namespace marlowick::StoreFiles
