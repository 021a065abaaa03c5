/*
 * Encodes an outcome as a JSON object with one key naming the variant case, whose value is that
 * case's payload, and decodes by finding exactly one known case key.
 */
#include "companion/CompanionPublishOutcome.h"

#include <array>
#include <optional>

namespace marlowick {

namespace {

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<CompanionPublishOutcome::Value>> kCaseNames = {
    "disabled", "notConfigured", "paused", "idle", "backingOff", "published", "resynced", "retrying"};

template <std::size_t I = 0>
CompanionPublishOutcome::Value decodeCase(json::Decoder& d, std::size_t index, json::Node payload) {
  if constexpr (I < kCaseNames.size()) {
    if (index != I) return decodeCase<I + 1>(d, index, payload);
    std::variant_alternative_t<I, CompanionPublishOutcome::Value> value{};
    json::decodeValue(d, payload, value);
    return value;
  } else {
    d.fail("unknown outcome");
  }
}

}  // namespace

// Correct only while kCaseNames follows the variant's order.
std::string_view CompanionPublishOutcome::caseName() const { return kCaseNames[value_.index()]; }

void CompanionPublishOutcome::encodeJson(json::JsonWriter& w) const {
  w.beginObject();
  w.key(caseName());
  std::visit([&w](const auto& payload) { json::encodeValue(w, payload); }, value_);
  w.endObject();
}

void CompanionPublishOutcome::decodeJson(json::Decoder& d, json::Node v, CompanionPublishOutcome& into) {
  std::optional<std::size_t> found;
  std::size_t caseKeys = 0;
  // Every case name is looked for. Zero matching keys or more than one are refused, and keys that
  // name no case are not counted.
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    if (!json::FieldDecoder(d, d.object(v)).find(kCaseNames[i])) continue;
    found = i;
    ++caseKeys;
  }
  if (caseKeys != 1) d.fail("Invalid number of keys found, expected one.", json::DecodeErrorKind::typeMismatch);
  json::Decoder::Scope scope(d, kCaseNames[*found]);
  into.value_ = decodeCase(d, *found, *json::FieldDecoder(d, v).find(kCaseNames[*found]));
}

}  // namespace marlowick
