#pragma once

#include <filesystem>
#include <string_view>

#include "platform/Json.h"

namespace marlowick::CompanionFilePersistence {

// Replaces `url` whole with `bytes`, creating its folder first. A crash or a
// failure leaves the previous file as it was, and two processes saving at
// once each write a temporary of their own, so the later one wins whole.
void write(const std::filesystem::path& url, std::string_view bytes);

// Encodes first, so that an encoding failure touches nothing on disk.
template <class T>
void save(const T& value, const std::filesystem::path& url, const json::JsonStyle& style) {
  write(url, json::encode(value, style));
}

}  // namespace marlowick::CompanionFilePersistence
