#pragma once

#include <cstdint>

namespace marlowick {

// What pruning removed, or on a dry run would remove.
struct PruneSummary {
  std::int64_t events = 0;  // matching events
  std::int64_t outbox = 0;  // matching outbox entries
  std::int64_t remainingEvents = 0;
  bool dryRun = false;

  bool operator==(const PruneSummary&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("events", events);
    f("outbox", outbox);
    f("remainingEvents", remainingEvents);
    f("dryRun", dryRun);
  }
};

}  // namespace marlowick
