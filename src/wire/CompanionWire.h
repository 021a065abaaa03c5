#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"
#include "platform/JsonWriter.h"
#include "platform/Timestamp.h"

namespace marlowick::wire::CompanionWire {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr std::int64_t titleMaxLength = 1000;
inline constexpr std::int64_t descriptionMaxLength = 4000;
inline constexpr std::int64_t evidenceSummaryMaxLength = 280;
inline constexpr std::int64_t agentMaxLength = 64;
inline constexpr std::int64_t idMaxLength = 200;
inline constexpr std::int64_t askTextMaxLength = 280;
inline constexpr std::int64_t askOptionMaxLength = 80;
inline constexpr std::int64_t askOptionsMaxCount = 4;
inline constexpr std::int64_t askWhereMaxLength = 200;

// Sorted keys, unescaped slashes, RFC 3339 whole-second timestamps.
json::JsonStyle encoderStyle(bool pretty);
// Timestamps as RFC 3339 strings, a fraction allowed; wire records refuse any
// other reading.
json::DecodeOptions decodeOptions();

template <class T>
std::string encode(const T& value, bool pretty = false) {
  return json::encode(value, encoderStyle(pretty));
}

// Parses and strictly decodes one message; json::DecodeError on any refusal.
template <class T>
T decode(std::string_view text) {
  json::Document document;
  document.parse(text);
  T value{};
  json::decodeInto(document.root(), value, decodeOptions());
  return value;
}

std::string formatTimestamp(Timestamp instant);
std::optional<Timestamp> parseTimestamp(std::string_view text);

// Unicode scalar values, the one way the contract measures text.
std::int64_t codePointLength(std::string_view text);

}  // namespace marlowick::wire::CompanionWire
