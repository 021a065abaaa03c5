#pragma once

#include "core/store/QuorinStore.h"

namespace marlowick {

// Reaches the store's private transaction machinery, so that the mechanism
// itself can be exercised before and apart from any public operation.
class StoreTestAccess {
 public:
  static void append(QuorinStore& store, ProgressEvent event) {
    store.transaction([&] {
      store.appendEvent(std::move(event));
      store.persist();
    });
  }

  // Runs `change` on the working snapshot, persists, and returns the snapshot.
  template <class Change>
  static void change(QuorinStore& store, Change&& change) {
    store.transaction([&] {
      change(store.snapshot_);
      store.persist();
    });
  }

  template <class Change>
  static void changeThenFail(QuorinStore& store, Change&& change) {
    store.transaction([&] {
      change(store.snapshot_);
      throw StoreError::conflict("refused after changing");
    });
  }

  // How many times the store has read and decoded its file.
  static std::uint64_t fileReads(const QuorinStore& store) { return store.fileReads_; }

  static void checkRevision(std::optional<std::int64_t> expected, std::int64_t actual, const std::string& entity) {
    QuorinStore::checkRevision(expected, actual, entity);
  }
  static void validate(const Plan& plan) { QuorinStore::validate(plan); }
  static bool runsShareFamily(QuorinStore& store, const std::string& a, const std::string& b) {
    return store.transaction([&] { return store.runsShareFamily(a, b); });
  }
};

}  // namespace marlowick
