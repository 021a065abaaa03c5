#include "core/model/Todo.h"

#include <utility>

namespace marlowick {

// The parameter order differs from the member order. stage comes after revision in the signature,
// but it is initialised before evidence, following the declaration order.
Todo::Todo(std::string id, std::string description, std::string acceptance, TodoStatus status,
           std::optional<std::string> parentID, std::vector<std::string> evidence, std::int64_t revision,
           std::optional<std::string> stage, TaskOwner owner)
    : id(std::move(id)),
      description(std::move(description)),
      acceptance(std::move(acceptance)),
      status(status),
      parentID(std::move(parentID)),
      stage(std::move(stage)),
      evidence(std::move(evidence)),
      revision(revision),
      owner(owner) {}

bool Todo::isResolved() const { return status == TodoStatus::completed || status == TodoStatus::skipped; }

Todo TodoInput::todo() const {
  return Todo(id, description, acceptance.value_or(""), TodoStatus::pending, std::nullopt, {}, 0, stage,
              owner.value_or(TaskOwner::agent));
}

std::vector<Todo> todos(const std::vector<TodoInput>& inputs) {
  std::vector<Todo> result;
  result.reserve(inputs.size());
  for (const TodoInput& input : inputs) result.push_back(input.todo());
  return result;
}

}  // namespace marlowick
