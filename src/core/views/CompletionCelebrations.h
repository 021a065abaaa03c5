#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/Plan.h"
#include "core/model/Vocabulary.h"
#include "core/views/TodoCompletionCelebration.h"

namespace marlowick {

// The app's memory of what it has celebrated: queued plan and todo celebrations, and the last
// observed state of every plan, todo and GitHub issue so that each moment is celebrated once and
// only on a change that was seen happening. Pure; only load and save touch the sidecar file.
struct CompletionCelebrations {
  std::vector<Plan> pending{};  // oldest first; each a snapshot of the plan as last observed
  std::set<std::string> dismissedPlanIDs{};
  std::map<std::string, bool> observedCompletion{};
  // The three below are absent until first needed; absent and empty are kept apart on disk.
  std::optional<std::map<std::string, bool>> observedIssueClosure{};
  std::optional<std::vector<TodoCompletionCelebration>> pendingTodoStorage{};
  std::optional<std::map<std::string, std::map<std::string, TodoStatus>>> observedTodoStatuses{};

  bool operator==(const CompletionCelebrations&) const = default;

  std::vector<TodoCompletionCelebration> pendingTodos() const {
    return pendingTodoStorage.value_or(std::vector<TodoCompletionCelebration>{});
  }

  // Some todo completed and none left open; a plan of only skipped todos never is.
  static bool isComplete(const Plan& plan);

  void observe(const std::vector<Plan>& plans);
  void observeGitHubIssue(const Plan& plan, bool isClosed);
  bool isClosedIssue(const std::string& planID) const;
  void acknowledge(const std::string& planID);
  void acknowledgeTodo(const std::string& celebrationID);
  bool hasPendingTodo(const std::string& planID) const;
  // True when anything was queued.
  bool acknowledgeWithoutAnimation();

  // "<store name>.celebrations.json" beside the store file.
  static std::filesystem::path sidecarFile(const std::filesystem::path& storeFile);
  // A new value when the sidecar does not exist; json::DecodeError when it cannot be read as a state.
  static CompletionCelebrations load(const std::filesystem::path& storeFile);
  void save(const std::filesystem::path& storeFile) const;

  template <class Fields>
  void fields(Fields& f) {
    f("pending", pending);
    f("dismissedPlanIDs", dismissedPlanIDs);
    f("observedCompletion", observedCompletion);
    f("observedIssueClosure", observedIssueClosure);
    f("pendingTodoStorage", pendingTodoStorage);
    f("observedTodoStatuses", observedTodoStatuses);
  }

 private:
  void observeTodos(const Plan& plan, const std::map<std::string, TodoStatus>& previous);
  void observeCompletion(const Plan& plan);
  void removePending(const std::string& planID);
  bool isPending(const std::string& planID) const;
};

}  // namespace marlowick
