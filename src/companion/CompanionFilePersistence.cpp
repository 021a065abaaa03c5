#include "companion/CompanionFilePersistence.h"

#include "platform/Files.h"

namespace marlowick::CompanionFilePersistence {

void write(const std::filesystem::path& url, std::string_view bytes) {
  // The folder is the store's: made private, as the store makes it.
  files::createPrivateDirectories(url.parent_path());
  files::removeUniqueTemporaries(url);
  files::writeAtomically(url, bytes, "tmp");
}

}  // namespace marlowick::CompanionFilePersistence
