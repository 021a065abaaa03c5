#pragma once

#include <optional>
#include <string>

#include "core/model/Plan.h"
#include "core/model/Todo.h"
#include "core/model/Vocabulary.h"

namespace marlowick {

// A todo as it stood when a celebration was made; never refreshed.
struct CelebrationTask {
  std::string id{};
  std::string description{};
  TodoStatus status = TodoStatus::pending;

  CelebrationTask() = default;
  explicit CelebrationTask(const Todo& todo);

  bool operator==(const CelebrationTask&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("description", description);
    f("status", status);
  }
};

// A todo just completed, or just started with no completion to pair it with (start-only), with all
// the app needs to show it without reading the plan again.
struct TodoCompletionCelebration {
  std::string id{};  // "<plan>:<todo>:<revision>", with ":start" for a start-only one; never split
  std::string planID{};
  std::string planTitle{};
  std::string planSubtitle{};
  std::string todoID{};
  std::string todoDescription{};
  std::optional<std::string> startingDescription{};
  std::optional<CelebrationTask> nextTask{};
  std::optional<CelebrationTask> followingTask{};
  std::optional<bool> announcesStartOnly{};

  TodoCompletionCelebration() = default;
  // `todo` is normally one of the plan's todos; the next and following tasks come from the plan.
  TodoCompletionCelebration(const Plan& plan, const Todo& todo, std::optional<std::string> startingDescription,
                            bool startOnly);

  bool operator==(const TodoCompletionCelebration&) const = default;

  bool isStartOnly() const { return announcesStartOnly.value_or(false); }

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("planID", planID);
    f("planTitle", planTitle);
    f("planSubtitle", planSubtitle);
    f("todoID", todoID);
    f("todoDescription", todoDescription);
    f("startingDescription", startingDescription);
    f("nextTask", nextTask);
    f("followingTask", followingTask);
    f("announcesStartOnly", announcesStartOnly);
  }
};

}  // namespace marlowick
