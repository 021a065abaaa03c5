#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace marlowick {

// Lookups take the first record with the ID: a store may hold duplicates, and
// "the first" is what every operation means by it.
template <class T>
T* firstWithID(std::vector<T>& items, std::string_view id) {
  for (T& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

template <class T>
const T* firstWithID(const std::vector<T>& items, std::string_view id) {
  return firstWithID(const_cast<std::vector<T>&>(items), id);
}

template <class T>
T* firstWithID(std::optional<std::vector<T>>& items, std::string_view id) {
  return items ? firstWithID(*items, id) : nullptr;
}

}  // namespace marlowick
