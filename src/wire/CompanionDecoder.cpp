/*
 * Implements the strict reading and rule checks that every companion wire record uses. Each rule
 * either passes or throws through fail(), which wraps its message in the json decoder's
 * data-corrupted error at the record's path. Messages passed as lambdas are built only when a rule
 * fails.
 */
#include "wire/CompanionDecoder.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "wire/CompanionPattern.h"
#include "wire/CompanionWire.h"

namespace marlowick::wire {

CompanionDecoder::CompanionDecoder(json::Decoder& decoder, json::Node value)
    : decoder_(decoder), object_(decoder.object(value)) {
  if (decoder.options().dates != json::DateReading::rfc3339) {
    // This is a logic_error, not a DecodeError: wrong decode options are a mistake in the calling
    // code, not bad input.
    throw std::logic_error("wire records decode with CompanionWire::decodeOptions()");
  }
}

void CompanionDecoder::rejectUnknownKeys(std::span<const std::string_view> allowed) const {
  std::optional<std::string_view> smallest;
  for (auto [key, value] : object_.members()) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    // Keeping the smallest key makes the message independent of member order: given unknown keys
    // "zeta" and "alpha", "alpha" is named.
    if (!smallest || key < *smallest) smallest = key;
  }
  if (smallest) fail("unknown field \"" + std::string(*smallest) + "\" is not part of the companion wire contract");
}

void CompanionDecoder::readSchemaVersion(std::int64_t& member) const {
  read("schemaVersion", member);
  require(member == CompanionWire::schemaVersion,
          [&] { return "unsupported schemaVersion " + std::to_string(member); });
}

void CompanionDecoder::require(std::string_view value, std::string_view pattern, std::string_view label) const {
  require(CompanionPattern::matches(value, pattern), [&] {
    // Quotes the value itself, so anything secret has to go through requireUnquoted instead.
    return std::string(label) + " \"" + std::string(value) + "\" does not match " + std::string(pattern);
  });
}

void CompanionDecoder::requireUnquoted(std::string_view value, std::string_view pattern, std::string_view label) const {
  require(CompanionPattern::matches(value, pattern),
          [&] { return std::string(label) + " does not match " + std::string(pattern); });
}

void CompanionDecoder::requireLength(std::string_view value, std::int64_t min, std::int64_t max,
                                     std::string_view label) const {
  std::int64_t count = CompanionWire::codePointLength(value);
  require(count >= min && count <= max, [&] {
    // For example, a 70-scalar label checked against 1 and 64 gives "label must be 1...64 code
    // points (was 70)".
    return std::string(label) + " must be " + std::to_string(min) + "..." + std::to_string(max) + " code points (was " +
           std::to_string(count) + ")";
  });
}

void CompanionDecoder::requireAtMost(std::size_t count, std::size_t max, std::string_view label) const {
  require(count <= max,
          [&] { return std::string(label) + " must contain at most " + std::to_string(max) + " entries"; });
}

void CompanionDecoder::requireIDList(const std::vector<std::string>& ids, std::size_t max, std::string_view pattern,
                                     std::string_view label) const {
  requireAtMost(ids.size(), max, label);
  // The set holds views into ids, which outlives it; a set size smaller than ids.size() means a
  // repeat.
  std::unordered_set<std::string_view> seen(ids.begin(), ids.end());
  require(seen.size() == ids.size(), [&] { return std::string(label) + " must be unique"; });
  std::string itemLabel = std::string(label) + " item";
  for (const std::string& id : ids) require(id, pattern, itemLabel);
}

json::DecodeError CompanionDecoder::invalid(std::string_view message) const { return decoder_.error(message); }

void CompanionDecoder::fail(std::string_view message) const { throw invalid(message); }

}  // namespace marlowick::wire
