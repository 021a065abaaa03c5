#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace marlowick {

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// An enum whose cases travel as fixed strings declares one table, found by
// argument-dependent lookup:
//   std::span<const EnumName<E>> enumNames(E);
template <class E>
concept StringEnum = std::is_enum_v<E> && requires(E e) {
  { enumNames(e) } -> std::convertible_to<std::span<const EnumName<E>>>;
};

template <StringEnum E>
std::string_view toString(E value) {
  for (const auto& entry : enumNames(E{})) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// The case whose string equals `text` exactly (no trimming, case-sensitive).
template <StringEnum E>
std::optional<E> parseEnum(std::string_view text) {
  for (const auto& entry : enumNames(E{})) {
    if (entry.name == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace marlowick
