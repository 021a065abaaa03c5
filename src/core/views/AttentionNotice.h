#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/StoreSnapshot.h"
#include "platform/Timestamp.h"

namespace marlowick {

// A task or plan that has just been finished, for the person's attention. Its `id` depends only on
// the plan, the todo and the kind, so an observer can announce each notice once.
struct AttentionNotice {
  std::string id;
  std::string planID;
  std::string subtitle;
  std::string body;
  bool isStale = false;

  bool operator==(const AttentionNotice&) const = default;

  // Per plan in store order: task notices in todo order, then the plan notice. `now` is not used.
  static std::vector<AttentionNotice> current(const StoreSnapshot& snapshot, Timestamp now);
  // Notices of `current` that were not raised in `old`, for plans `old` already had.
  static std::vector<AttentionNotice> changes(const std::optional<StoreSnapshot>& old, const StoreSnapshot& snapshot,
                                              Timestamp now);
};

}  // namespace marlowick
