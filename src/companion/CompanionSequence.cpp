/*
 * Checked arithmetic on event sequence numbers. advance throws on a negative count or on 64-bit
 * overflow, and fromRelay refuses values above half the range.
 */
#include "companion/CompanionSequence.h"

#include <string>

namespace marlowick::CompanionSequence {

std::int64_t advance(std::int64_t sequence, std::int64_t count) {
  std::int64_t next = 0;
  // __builtin_add_overflow returns true when the sum does not fit. For example, the maximum minus
  // 1, plus 2, throws here.
  if (count < 0 || __builtin_add_overflow(sequence, count, &next)) {
    throw CompanionSequenceError("companion event sequence would pass " +
                                 std::to_string(std::numeric_limits<std::int64_t>::max()));
  }
  return next;
}

std::int64_t fromRelay(std::int64_t value, std::string_view field) {
  if (value > maxFromRelay) {
    throw CompanionSequenceError(std::string(field) + " " + std::to_string(value) +
                                 " leaves no room for later sequence numbers");
  }
  return value;
}

}  // namespace marlowick::CompanionSequence
