#include "core/views/TodoCompletionCelebration.h"

#include <algorithm>
#include <utility>

namespace marlowick {

CelebrationTask::CelebrationTask(const Todo& todo) : id(todo.id), description(todo.description), status(todo.status) {}

namespace {

bool isCandidate(const Todo& todo, const std::string& celebratedID) {
  return todo.id != celebratedID && (todo.status == TodoStatus::pending || todo.status == TodoStatus::inProgress);
}

// The selected next todo wins even when blocked; otherwise work in progress before work not started.
const Todo* chooseNext(const Plan& plan, const std::string& celebratedID) {
  if (const Todo* selected = plan.nextTodo(); selected && selected->id != celebratedID) return selected;
  const Todo* firstCandidate = nullptr;
  for (const Todo& todo : plan.todos) {
    if (!isCandidate(todo, celebratedID)) continue;
    // The first in-progress candidate in plan order wins at once; otherwise the first pending one
    // is used.
    if (todo.status == TodoStatus::inProgress) return &todo;
    if (!firstCandidate) firstCandidate = &todo;
  }
  return firstCandidate;
}

// Searches only after the next todo's first position, never before it.
const Todo* chooseFollowing(const Plan& plan, const Todo& next, const std::string& celebratedID) {
  auto position = std::ranges::find(plan.todos, next.id, &Todo::id);
  if (position == plan.todos.end()) return nullptr;
  auto following = std::find_if(std::next(position), plan.todos.end(),
                                [&](const Todo& todo) { return isCandidate(todo, celebratedID); });
  return following == plan.todos.end() ? nullptr : &*following;
}

}  // namespace

TodoCompletionCelebration::TodoCompletionCelebration(const Plan& plan, const Todo& todo,
                                                     std::optional<std::string> startingDescription, bool startOnly)
    : id(plan.id + ":" + todo.id + ":" + std::to_string(todo.revision) + (startOnly ? ":start" : "")),
      planID(plan.id),
      planTitle(plan.title),
      planSubtitle(plan.displaySubtitle()),
      todoID(todo.id),
      todoDescription(todo.description),
      startingDescription(std::move(startingDescription)) {
  // A start-only celebration carries neither a next task nor a following task.
  if (startOnly) {
    announcesStartOnly = true;
    return;
  }
  const Todo* next = chooseNext(plan, todo.id);
  // With no candidate, both task fields stay empty, and the following task is looked for only once
  // a next task exists.
  if (!next) return;
  nextTask = CelebrationTask(*next);
  if (const Todo* following = chooseFollowing(plan, *next, todo.id)) followingTask = CelebrationTask(*following);
}

}  // namespace marlowick
