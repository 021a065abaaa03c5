#pragma once

#include <filesystem>
#include <string_view>

#include "platform/Json.h"

namespace marlowick::CompanionFilePersistence {

// Replaces `url` whole with `bytes`, creating its folder first. A crash or a
// failure leaves the previous file as it was. The caller holds the file's
// lock (files::lockBeside): the temporary "<file>.tmp" is then its own, and
// whatever a killed write left there, or under the unique names that writes
// without a lock used, is removed.
void write(const std::filesystem::path& url, std::string_view bytes);

// Encodes first, so that an encoding failure touches nothing on disk.
template <class T>
void save(const T& value, const std::filesystem::path& url, const json::JsonStyle& style) {
  write(url, json::encode(value, style));
}

}  // namespace marlowick::CompanionFilePersistence
