#include "core/views/CompletionCelebrations.h"

#include <algorithm>
#include <unordered_set>

#include "core/store/StoreFiles.h"
#include "core/views/PlanProgress.h"
#include "platform/Files.h"
#include "platform/Json.h"

namespace marlowick {

namespace {

using StatusMap = std::map<std::string, TodoStatus>;

StatusMap statusMap(const Plan& plan) {
  StatusMap statuses;
  for (const Todo& todo : plan.todos) statuses.emplace(todo.id, todo.status);
  return statuses;
}

// A todo missing from the previous map changed by definition.
bool changedTo(const Todo& todo, TodoStatus status, const StatusMap& previous) {
  if (todo.status != status) return false;
  auto found = previous.find(todo.id);
  return found == previous.end() || found->second != status;
}

bool stillCompleted(const Plan& plan, const std::string& todoID) {
  return std::ranges::any_of(
      plan.todos, [&](const Todo& todo) { return todo.id == todoID && todo.status == TodoStatus::completed; });
}

}  // namespace

bool CompletionCelebrations::isComplete(const Plan& plan) { return PlanProgress(plan.todos).successfullyComplete(); }

void CompletionCelebrations::observe(const std::vector<Plan>& plans) {
  std::unordered_set<std::string> observed;
  for (const Plan& plan : plans) observed.insert(plan.id);
  auto unobserved = [&](const std::string& planID) { return !observed.contains(planID); };

  std::erase_if(pending, [&](const Plan& plan) { return unobserved(plan.id); });
  if (pendingTodoStorage) {
    std::erase_if(*pendingTodoStorage, [&](const TodoCompletionCelebration& c) { return unobserved(c.planID); });
  }
  // Completion, closure and dismissal memories outlive a plan's absence on purpose, so a plan that
  // comes back complete is not celebrated again.
  if (observedTodoStatuses) {
    std::erase_if(*observedTodoStatuses, [&](const auto& entry) { return unobserved(entry.first); });
  }

  for (const Plan& plan : plans) {
    if (!observedTodoStatuses) {
      observedTodoStatuses.emplace();
    } else if (auto previous = observedTodoStatuses->find(plan.id); previous != observedTodoStatuses->end()) {
      // The comparison must run before the assignment below replaces the previous statuses it
      // reads.
      observeTodos(plan, previous->second);
    }
    (*observedTodoStatuses)[plan.id] = statusMap(plan);
    observeCompletion(plan);
  }
}

void CompletionCelebrations::observeTodos(const Plan& plan, const StatusMap& previous) {
  std::vector<const Todo*> completed;
  std::vector<const Todo*> started;
  for (const Todo& todo : plan.todos) {
    if (changedTo(todo, TodoStatus::completed, previous)) completed.push_back(&todo);
    if (changedTo(todo, TodoStatus::inProgress, previous)) started.push_back(&todo);
  }

  std::vector<TodoCompletionCelebration> added;
  // Completions and starts are paired by position. Example: two completions and one start give the
  // first completion the start's description and the second none.
  for (std::size_t k = 0; k < completed.size(); ++k) {
    std::optional<std::string> starting;
    if (k < started.size()) starting = started[k]->description;
    added.emplace_back(plan, *completed[k], std::move(starting), false);
  }
  // The queue is not touched until all of this plan's celebrations are built.
  for (std::size_t k = completed.size(); k < started.size(); ++k) {
    const Todo& todo = *started[k];
    bool alreadyAnnounced = pendingTodoStorage && std::ranges::any_of(*pendingTodoStorage, [&](const auto& c) {
                              return c.planID == plan.id && c.nextTask && c.nextTask->id == todo.id;
                            });
    if (!alreadyAnnounced) added.emplace_back(plan, todo, std::nullopt, true);
  }

  for (TodoCompletionCelebration& celebration : added) {
    if (!pendingTodoStorage) pendingTodoStorage.emplace();
    bool known = std::ranges::any_of(*pendingTodoStorage, [&](const auto& c) { return c.id == celebration.id; });
    if (!known) pendingTodoStorage->push_back(std::move(celebration));
  }

  // A completion whose todo was reopened or removed is no longer worth showing; a start stays.
  if (pendingTodoStorage) {
    std::erase_if(*pendingTodoStorage, [&](const TodoCompletionCelebration& c) {
      return c.planID == plan.id && !c.isStartOnly() && !stillCompleted(plan, c.todoID);
    });
  }
}

void CompletionCelebrations::observeCompletion(const Plan& plan) {
  bool complete = isComplete(plan);
  auto previous = observedCompletion.find(plan.id);
  // A plan that is not complete loses its queued celebration and its dismissal, so a later
  // completion can be celebrated again.
  if (!complete) {
    removePending(plan.id);
    dismissedPlanIDs.erase(plan.id);
  } else if (previous != observedCompletion.end() && !previous->second) {
    removePending(plan.id);
    pending.push_back(plan);
    dismissedPlanIDs.erase(plan.id);
  } else if (auto queued = std::ranges::find(pending, plan.id, &Plan::id); queued != pending.end()) {
    *queued = plan;
  }
  observedCompletion[plan.id] = complete;
}

void CompletionCelebrations::observeGitHubIssue(const Plan& plan, bool isClosed) {
  if (!plan.isGitHub()) return;
  if (!observedIssueClosure) observedIssueClosure.emplace();
  std::optional<bool> previous;
  if (auto found = observedIssueClosure->find(plan.id); found != observedIssueClosure->end()) {
    previous = found->second;
  }
  (*observedIssueClosure)[plan.id] = isClosed;

  bool complete = isComplete(plan);
  if (isClosed && complete) {
    // The comparison with false holds only when an earlier observation recorded the issue open; a
    // first observation leaves `previous` empty and queues nothing.
    if (previous == false && !dismissedPlanIDs.contains(plan.id) && !isPending(plan.id)) pending.push_back(plan);
    // Recording completion here keeps the following `observe` from treating the plan as a new
    // completion.
    observedCompletion[plan.id] = true;
    return;
  }
  // A reopened issue, or one that is closed but not complete, drops the queued plan and its
  // dismissal only if it was closed before.
  if (previous == true) {
    removePending(plan.id);
    dismissedPlanIDs.erase(plan.id);
    observedCompletion[plan.id] = complete;
  }
}

bool CompletionCelebrations::isClosedIssue(const std::string& planID) const {
  if (!observedIssueClosure) return false;
  auto found = observedIssueClosure->find(planID);
  return found != observedIssueClosure->end() && found->second;
}

void CompletionCelebrations::acknowledge(const std::string& planID) {
  // Dismissal is recorded only for a plan that was actually queued.
  if (!isPending(planID)) return;
  removePending(planID);
  dismissedPlanIDs.insert(planID);
}

void CompletionCelebrations::acknowledgeTodo(const std::string& celebrationID) {
  if (!pendingTodoStorage) return;
  std::erase_if(*pendingTodoStorage, [&](const TodoCompletionCelebration& c) { return c.id == celebrationID; });
}

bool CompletionCelebrations::hasPendingTodo(const std::string& planID) const {
  return pendingTodoStorage && std::ranges::any_of(*pendingTodoStorage, [&](const TodoCompletionCelebration& c) {
           return c.planID == planID;
         });
}

bool CompletionCelebrations::acknowledgeWithoutAnimation() {
  std::vector<std::string> planIDs;
  // The IDs are copied first because `acknowledge` erases from `pending`, which a direct loop over
  // it could not survive.
  for (const Plan& plan : pending) planIDs.push_back(plan.id);
  for (const std::string& planID : planIDs) acknowledge(planID);
  bool hadTodos = pendingTodoStorage && !pendingTodoStorage->empty();
  if (pendingTodoStorage) pendingTodoStorage->clear();
  return !planIDs.empty() || hadTodos;
}

void CompletionCelebrations::removePending(const std::string& planID) {
  std::erase_if(pending, [&](const Plan& plan) { return plan.id == planID; });
}

bool CompletionCelebrations::isPending(const std::string& planID) const {
  return std::ranges::any_of(pending, [&](const Plan& plan) { return plan.id == planID; });
}

std::filesystem::path CompletionCelebrations::sidecarFile(const std::filesystem::path& storeFile) {
  return StoreFiles(storeFile).celebrations();
}

CompletionCelebrations CompletionCelebrations::load(const std::filesystem::path& storeFile) {
  std::filesystem::path file = sidecarFile(storeFile);
  std::optional<std::string> text = files::readFileIfExists(StoreFiles::reach(file));
  // A missing sidecar yields the default state, which has nothing observed and nothing queued.
  if (!text) return {};
  return json::decodeFileText<CompletionCelebrations>(file.string(), *text);
}

// The embedded plans keep the store's own form, so the store rendering is used for the whole file.
void CompletionCelebrations::save(const std::filesystem::path& storeFile) const {
  // The atomic write keeps a reader from seeing a half-written sidecar.
  files::writeAtomically(StoreFiles::reach(sidecarFile(storeFile)), json::encode(*this, json::JsonStyle::store()));
}

}  // namespace marlowick
