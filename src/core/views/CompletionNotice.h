#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/StoreSnapshot.h"

namespace marlowick {

// One plan's todos that became completed between two snapshots.
struct CompletionNotice {
  std::string title;     // "Todo completed" or "<n> todos completed"
  std::string subtitle;  // the plan's display subtitle
  std::string body;      // the descriptions, one a line, in plan order

  bool operator==(const CompletionNotice&) const = default;

  // At most one notice per plan present in both snapshots, in the new snapshot's plan order.
  static std::vector<CompletionNotice> changes(const std::optional<StoreSnapshot>& old, const StoreSnapshot& snapshot);
};

}  // namespace marlowick
