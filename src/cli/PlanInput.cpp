#include "cli/PlanInput.h"

#include <unistd.h>

#include "platform/Files.h"

namespace marlowick::MarlowickCLI {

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

std::string readInputDocument(const Arguments& arguments) {
  if (std::optional<std::string> path = value("--input", arguments)) return files::readStream(*path);
  return files::readDescriptor(STDIN_FILENO, "cannot read standard input");
}

}  // namespace marlowick::MarlowickCLI
