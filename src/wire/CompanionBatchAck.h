#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

// The relay's answer to an accepted batch: how far it now holds the stream.
struct CompanionBatchAck {
  std::int64_t acceptedThroughSequence = 0;  // 0: none
  std::string cursor{};
  std::optional<std::vector<std::int64_t>> skippedSequences{};

  bool operator==(const CompanionBatchAck&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("acceptedThroughSequence", acceptedThroughSequence);
    f("cursor", cursor);
    f("skippedSequences", skippedSequences);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionBatchAck& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
