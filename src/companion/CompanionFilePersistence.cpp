#include "companion/CompanionFilePersistence.h"

#include "platform/Files.h"

namespace marlowick::CompanionFilePersistence {

void write(const std::filesystem::path& url, std::string_view bytes) {
  if (auto folder = url.parent_path(); !folder.empty()) std::filesystem::create_directories(folder);
  files::writeAtomically(url, bytes);
}

}  // namespace marlowick::CompanionFilePersistence
