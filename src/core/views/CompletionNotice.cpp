#include "core/views/CompletionNotice.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace marlowick {

namespace {

const Plan* firstPlan(const StoreSnapshot& snapshot, const std::string& id) {
  auto found = std::ranges::find(snapshot.plans, id, &Plan::id);
  return found == snapshot.plans.end() ? nullptr : &*found;
}

// IDs of the old plan's todos that were not completed. A todo the old plan did not have is not
// counted later: it was never seen open.
std::unordered_set<std::string_view> openBefore(const Plan& old) {
  std::unordered_set<std::string_view> ids;
  for (const Todo& todo : old.todos) {
    if (todo.status != TodoStatus::completed) ids.insert(todo.id);
  }
  return ids;
}

}  // namespace

std::vector<CompletionNotice> CompletionNotice::changes(const std::optional<StoreSnapshot>& old,
                                                        const StoreSnapshot& snapshot) {
  std::vector<CompletionNotice> notices;
  if (!old) return notices;
  for (const Plan& plan : snapshot.plans) {
    const Plan* before = firstPlan(*old, plan.id);
    if (!before) continue;
    std::unordered_set<std::string_view> wasOpen = openBefore(*before);
    int count = 0;
    std::string body;
    for (const Todo& todo : plan.todos) {
      if (todo.status != TodoStatus::completed || !wasOpen.contains(todo.id)) continue;
      if (count++ > 0) body += '\n';
      body += todo.description;
    }
    if (count == 0) continue;
    notices.push_back({count == 1 ? "Todo completed" : std::to_string(count) + " todos completed",
                       plan.displaySubtitle(), std::move(body)});
  }
  return notices;
}

}  // namespace marlowick
