#pragma once

#include <string_view>

#include "platform/Files.h"
#include "platform/Json.h"

namespace marlowick::CompanionFilePersistence {

// Replaces the file whole with `bytes`, in the folder its lock confirmed. A
// crash or a failure leaves the previous file as it was. The caller holds
// the file's lock (files::lockBeside): the temporary "<file>.tmp" is then its
// own, and whatever a killed write left there, or under the unique names that
// writes without a lock used, is removed.
void write(const files::LockedFile& held, std::string_view bytes);

// Encodes first, so that an encoding failure touches nothing on disk.
template <class T>
void save(const T& value, const files::LockedFile& held, const json::JsonStyle& style) {
  write(held, json::encode(value, style));
}

}  // namespace marlowick::CompanionFilePersistence
