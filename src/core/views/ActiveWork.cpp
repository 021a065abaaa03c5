#include "core/views/ActiveWork.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace marlowick::ActiveWork {

namespace {

bool hasOpenAsk(const Run& run) { return run.handoff && run.handoff->openAsk().has_value(); }

// Runs are ordered by end time, or by last activity when they have not ended.
Timestamp awaitingSortKey(const Run& run) { return run.endedAt.value_or(run.lastActivityAt); }

bool isActiveAgentWork(const Todo& todo) {
  return todo.owner == TaskOwner::agent && todo.status == TodoStatus::inProgress;
}

}  // namespace

// Fresh means active and touched within freshnessInterval seconds of now.
bool isFreshRun(const Run& run, std::string_view planID, Timestamp now) {
  return run.planID == planID && run.status == RunStatus::active &&
         timestamp::secondsBetween(run.lastActivityAt, now) <= freshnessInterval;
}

bool isAttached(const Todo& todo, const std::vector<Run>& runs) {
  if (todo.assignedRunID) {
    return std::ranges::any_of(runs, [&](const Run& run) { return run.id == *todo.assignedRunID; });
  }
  return std::ranges::any_of(runs, [&](const Run& run) { return run.currentTodoID == todo.id; });
}

std::vector<Run> runs(const std::vector<Run>& runs, std::string_view planID, Timestamp now) {
  std::vector<Run> fresh;
  for (const Run& run : runs) {
    if (isFreshRun(run, planID, now)) fresh.push_back(run);
  }
  return fresh;
}

bool isLingering(const Todo& todo, Timestamp now) {
  if (todo.status != TodoStatus::completed || !todo.updatedAt) return false;
  double elapsed = timestamp::secondsBetween(*todo.updatedAt, now);
  return elapsed >= 0 && elapsed <= completedLinger;
}

std::vector<Todo> todos(const Plan& plan, const std::vector<Run>& allRuns, Timestamp now) {
  std::vector<Todo> active;
  // Archived plans show no active work.
  if (plan.archivedAt) return active;
  std::vector<Run> fresh = runs(allRuns, plan.id, now);
  for (const Todo& todo : plan.todos) {
    if (todo.owner != TaskOwner::agent) continue;
    if (isLingering(todo, now) || (todo.status == TodoStatus::inProgress && isAttached(todo, fresh))) {
      active.push_back(todo);
    }
  }
  return active;
}

std::optional<Todo> upNext(const Plan& plan) {
  if (const Todo* next = plan.nextTodo(); next && next->status == TodoStatus::pending) return *next;
  auto first = std::ranges::find(plan.todos, TodoStatus::pending, &Todo::status);
  if (first == plan.todos.end()) return std::nullopt;
  return *first;
}

std::vector<Todo> todosAwaitingPerson(const Plan& plan) {
  std::vector<Todo> awaiting;
  for (const Todo& todo : plan.todos) {
    if (todo.status == TodoStatus::blocked && todo.ask) awaiting.push_back(todo);
  }
  return awaiting;
}

std::vector<Run> runsAwaitingPerson(const std::vector<Run>& allRuns, std::string_view planID) {
  std::vector<Run> awaiting;
  for (const Run& run : allRuns) {
    if (run.planID == planID && hasOpenAsk(run)) awaiting.push_back(run);
  }
  // Newest first; the stable sort keeps store order for ties.
  std::ranges::stable_sort(awaiting,
                           [](const Run& a, const Run& b) { return awaitingSortKey(a) > awaitingSortKey(b); });
  return awaiting;
}

bool needsPerson(const Plan& plan, const std::vector<Run>& allRuns) {
  // Archived plans never need the person, whatever asks they carry.
  if (plan.archivedAt) return false;
  return !todosAwaitingPerson(plan).empty() || !runsAwaitingPerson(allRuns, plan.id).empty();
}

bool isVisible(const Plan& plan, const std::vector<Run>& allRuns, Timestamp now) {
  return !todos(plan, allRuns, now).empty() || needsPerson(plan, allRuns);
}

bool recentlyCompleted(const Plan& plan, const std::vector<Run>& allRuns, Timestamp now) {
  if (plan.archivedAt || plan.todos.empty()) return false;
  if (!std::ranges::all_of(plan.todos, &Todo::isResolved)) return false;
  if (std::ranges::none_of(plan.todos, [](const Todo& t) { return t.status == TodoStatus::completed; })) return false;

  std::optional<Timestamp> latest;
  auto consider = [&](Timestamp t) {
    if (!latest || t > *latest) latest = t;
  };
  for (const Run& run : allRuns) {
    if (run.planID != plan.id) continue;
    // Even a stale active run means the work is not over.
    if (run.status == RunStatus::active) return false;
    if (run.endedAt) consider(*run.endedAt);
  }
  for (const Todo& todo : plan.todos) {
    if (todo.updatedAt) consider(*todo.updatedAt);
  }
  if (!latest) return false;
  double elapsed = timestamp::secondsBetween(*latest, now);
  return elapsed >= 0 && elapsed <= completedPlanGrace;
}

std::set<std::string> planIDs(const StoreSnapshot& snapshot, Timestamp now) {
  std::set<std::string> ids;
  for (const Plan& plan : snapshot.plans) {
    if (isVisible(plan, snapshot.runs, now) || recentlyCompleted(plan, snapshot.runs, now)) ids.insert(plan.id);
  }
  return ids;
}

std::optional<Timestamp> nextEligibilityChangeAt(const StoreSnapshot& snapshot, Timestamp now) {
  // With duplicate IDs the first plan in the store wins, as elsewhere.
  std::unordered_map<std::string_view, const Plan*> plansByID;
  plansByID.reserve(snapshot.plans.size());
  for (const Plan& plan : snapshot.plans) plansByID.emplace(plan.id, &plan);

  std::optional<Timestamp> earliest;
  for (const Run& run : snapshot.runs) {
    if (run.status != RunStatus::active) continue;
    auto found = plansByID.find(run.planID);
    if (found == plansByID.end()) continue;
    if (timestamp::secondsBetween(run.lastActivityAt, now) > freshnessInterval) continue;
    bool carriesWork = std::ranges::any_of(found->second->todos, [&](const Todo& todo) {
      if (!isActiveAgentWork(todo)) return false;
      return todo.assignedRunID ? *todo.assignedRunID == run.id : run.currentTodoID == todo.id;
    });
    if (!carriesWork) continue;
    // Last activity plus the interval cut to whole seconds; the run still counts as fresh at
    // exactly this time.
    Timestamp staleAt = run.lastActivityAt + std::chrono::seconds(static_cast<int>(freshnessInterval));
    if (!earliest || staleAt < *earliest) earliest = staleAt;
  }
  return earliest;
}

}  // namespace marlowick::ActiveWork
