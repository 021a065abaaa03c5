#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "core/model/Todo.h"
#include "platform/Json.h"

namespace marlowick::MarlowickCLI {

// One todo of a plan input document.
struct TodoInput {
  std::string id{};
  std::string description{};
  std::optional<std::string> acceptance{};
  std::optional<TaskOwner> owner{};
  std::optional<std::string> stage{};

  bool operator==(const TodoInput&) const = default;

  // A pending todo at revision 0; an absent acceptance is empty, an absent owner the agent.
  Todo todo() const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("description", description);
    f("acceptance", acceptance);
    f("owner", owner);
    f("stage", stage);
  }
};

// The input of register-plan: a plan connected to a GitHub issue.
struct PlanInput {
  std::optional<std::string> id{};
  std::string repository{};
  std::int64_t issueNumber = 0;
  std::string issueURL{};
  std::string title{};
  std::vector<TodoInput> todos{};

  bool operator==(const PlanInput&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("repository", repository);
    f("issueNumber", issueNumber);
    f("issueURL", issueURL);
    f("title", title);
    f("todos", todos);
  }
};

// The input of register-local-plan and of quorin on/start, which also need
// the session fields.
struct LocalPlanInput {
  std::string title{};
  std::vector<TodoInput> todos{};
  std::optional<std::string> workspacePath{};
  std::string creationRequestKey{};
  std::optional<std::string> client{};
  std::optional<std::string> sessionID{};
  std::optional<std::string> agent{};

  bool operator==(const LocalPlanInput&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("title", title);
    f("todos", todos);
    f("workspacePath", workspacePath);
    f("creationRequestKey", creationRequestKey);
    f("client", client);
    f("sessionID", sessionID);
    f("agent", agent);
  }
};

std::vector<Todo> todos(const std::vector<TodoInput>& inputs);

// The bytes of the file named by --input, or all of standard input.
std::string readInputDocument(const Arguments& arguments);

template <class T>
T readInput(const Arguments& arguments) {
  return json::decodeText<T>(readInputDocument(arguments));
}

}  // namespace marlowick::MarlowickCLI
