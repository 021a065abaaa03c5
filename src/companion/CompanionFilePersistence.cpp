/*
 * Clears stale temporaries beside the held file, then writes the new bytes atomically through the
 * fixed "tmp" temporary.
 */
#include "companion/CompanionFilePersistence.h"

namespace marlowick::CompanionFilePersistence {

void write(const files::LockedFile& held, std::string_view bytes) {
  files::removeUniqueTemporaries(held.file);
  files::writeAtomically(held.file, bytes, "tmp");
}

}  // namespace marlowick::CompanionFilePersistence
