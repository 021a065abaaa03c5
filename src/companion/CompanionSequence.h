#pragma once

// Event sequence numbers are 64-bit and never wrap: an addition that would
// pass the largest value throws instead. Numbers the relay sends back must
// leave room for the publisher's own numbering after them.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace marlowick {

class CompanionSequenceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace CompanionSequence {

// The highest number accepted from the relay. The other half of the range is
// the publisher's headroom: a resync of every plan, and every event after it.
inline constexpr std::int64_t maxFromRelay = std::numeric_limits<std::int64_t>::max() / 2;

// `sequence` + `count` (count >= 0); CompanionSequenceError when that would
// pass the largest 64-bit value.
std::int64_t advance(std::int64_t sequence, std::int64_t count = 1);

// `value` unchanged when it is at most maxFromRelay; otherwise
// CompanionSequenceError naming `field`: the relay's answer is malformed.
std::int64_t fromRelay(std::int64_t value, std::string_view field);

}  // namespace CompanionSequence
}  // namespace marlowick
