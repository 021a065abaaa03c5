#include "core/views/AttentionNotice.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/Json.h"

namespace marlowick {

namespace {

// The identity is the compact JSON array of its parts, as the app has always keyed its notices.
std::string noticeID(std::vector<std::string> parts) { return json::encode(parts, json::JsonStyle::store()); }

// Per parent ID: whether every direct child is resolved. Only parents with children appear.
std::unordered_map<std::string_view, bool> childrenResolved(const Plan& plan) {
  std::unordered_map<std::string_view, bool> resolved;
  for (const Todo& child : plan.todos) {
    if (!child.parentID) continue;
    // Each parent starts at true and a child can only turn it false, so parent P with children
    // done and blocked ends false.
    bool& all = resolved.try_emplace(*child.parentID, true).first->second;
    all = all && child.isResolved();
  }
  return resolved;
}

bool isPlanComplete(const Plan& plan) {
  return !plan.todos.empty() && std::ranges::all_of(plan.todos, &Todo::isResolved) &&
         std::ranges::any_of(plan.todos, [](const Todo& t) { return t.status == TodoStatus::completed; });
}

}  // namespace

std::vector<AttentionNotice> AttentionNotice::current(const StoreSnapshot& snapshot, Timestamp) {
  std::vector<AttentionNotice> notices;
  for (const Plan& plan : snapshot.plans) {
    if (plan.todos.empty()) continue;
    std::string subtitle = plan.displaySubtitle();
    auto children = childrenResolved(plan);
    for (const Todo& todo : plan.todos) {
      if (todo.status != TodoStatus::completed) continue;
      auto found = children.find(todo.id);
      if (found == children.end() || !found->second) continue;
      notices.push_back({noticeID({plan.id, todo.id, "task-complete"}), plan.id, subtitle,
                         "Task complete: " + todo.description, false});
    }
    if (isPlanComplete(plan)) {
      notices.push_back({noticeID({plan.id, "plan-complete"}), plan.id, subtitle,
                         std::string(plan.isGitHub() ? "Issue" : "List") + " complete: " + plan.title, false});
    }
  }
  return notices;
}

std::vector<AttentionNotice> AttentionNotice::changes(const std::optional<StoreSnapshot>& old,
                                                      const StoreSnapshot& snapshot, Timestamp now) {
  std::vector<AttentionNotice> fresh;
  // With no earlier snapshot there is nothing to compare against, so the first observation
  // announces nothing.
  if (!old) return fresh;
  std::unordered_set<std::string> oldNoticeIDs;
  for (AttentionNotice& notice : current(*old, now)) oldNoticeIDs.insert(std::move(notice.id));
  std::unordered_set<std::string_view> oldPlanIDs;
  for (const Plan& plan : old->plans) oldPlanIDs.insert(plan.id);

  for (AttentionNotice& notice : current(snapshot, now)) {
    // Both conditions are needed: a plan new in this snapshot, even if already complete, raises
    // nothing.
    if (oldPlanIDs.contains(notice.planID) && !oldNoticeIDs.contains(notice.id)) fresh.push_back(std::move(notice));
  }
  return fresh;
}

}  // namespace marlowick
