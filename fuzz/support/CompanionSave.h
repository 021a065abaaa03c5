// Saves a companion file as the program's own writers do.
#pragma once

namespace marlowick::fuzz {

// The outbox is written only under its lock; the settings take theirs.
template <class Store, class Value>
void saveAsItsWritersDo(const Store& store, const Value& value) {
  if constexpr (requires { store.lock(); }) {
    store.save(store.lock(), value);
  } else {
    store.save(value);
  }
}

}  // namespace marlowick::fuzz
