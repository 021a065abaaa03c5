#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Ask.h"
#include "platform/Enum.h"

namespace marlowick::MarlowickCLI {

// The process arguments without the program name; element 0 is the command.
using Arguments = std::vector<std::string>;

// The token right after the first occurrence of `name`, whatever it is; absent
// when `name` does not occur or occurs first in last position.
std::optional<std::string> value(std::string_view name, const Arguments& arguments);

// The token after every occurrence of `name`, in order; a value that is
// itself `name` counts as an occurrence too.
std::vector<std::string> values(std::string_view name, const Arguments& arguments);

// Present when any token equals `name`; it consumes no value.
bool flag(std::string_view name, const Arguments& arguments);

// An optional "+" or "-" and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view text);
std::optional<std::int64_t> readInteger(const std::optional<std::string>& text);

// The C library's conversion in the C locale over the whole text, without
// leading white space; an overflow to infinity or an underflow to zero that it
// reports as out of range does not count. Infinities and NaN do.
std::optional<double> readNumber(std::string_view text);

// Exactly one of the raw values, case-sensitive.
template <StringEnum E>
std::optional<E> readEnum(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseEnum<E>(*text);
}

// The ask of a task or run command, read exactly as given; the store validates it.
std::optional<Ask> askFlags(const Arguments& arguments);

// The age limit of prune in seconds: --older-than-hours times 3600, or 24 hours
// when the value is absent or not a number. May be infinite or NaN; the store
// compares it with ages and never turns it into a time.
double pruneAgeLimit(const Arguments& arguments);

}  // namespace marlowick::MarlowickCLI
