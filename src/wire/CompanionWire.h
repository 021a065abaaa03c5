#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

std::string formatTimestamp(Timestamp instant);
std::optional<Timestamp> parseTimestamp(std::string_view text);

// Unicode scalar values, the one way the contract measures text.
std::int64_t codePointLength(std::string_view text);

}  // namespace marlowick::wire::CompanionWire
