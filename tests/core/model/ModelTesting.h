#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick::modeltest {

inline Timestamp at(std::string_view iso) { return *timestamp::parseISO8601(iso); }

inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

template <class T>
std::string storeText(const T& value) {
  return json::encode(value, json::JsonStyle::store());
}

// The keys of the object `text` holds, in written order.
inline std::vector<std::string> keysOf(std::string_view text) {
  std::vector<std::string> keys;
  boost::json::value parsed = json::parse(text);
  for (const auto& member : parsed.as_object()) keys.emplace_back(member.key());
  return keys;
}

}  // namespace marlowick::modeltest
