/*
 * Ties the contract's conventions to platform helpers: the encoder style, RFC 3339 date reading,
 * timestamp text and code-point counting.
 */
#include "wire/CompanionWire.h"

#include "platform/Unicode.h"

namespace marlowick::wire::CompanionWire {

json::JsonStyle encoderStyle(bool pretty) { return json::JsonStyle::wire(pretty); }

json::DecodeOptions decodeOptions() { return {json::DateReading::rfc3339}; }

std::string formatTimestamp(Timestamp instant) { return timestamp::formatISO8601(instant); }

std::optional<Timestamp> parseTimestamp(std::string_view text) { return timestamp::parseRFC3339(text); }

// "é" is two UTF-8 bytes but counts as 1.
std::int64_t codePointLength(std::string_view text) { return unicode::scalarCount(text); }

}  // namespace marlowick::wire::CompanionWire
