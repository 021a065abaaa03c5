#pragma once

#include <optional>
#include <string>

#include "cli/Options.h"
#include "core/store/StoreRequests.h"
#include "platform/Json.h"

namespace marlowick::MarlowickCLI {

// The input of register-plan: a plan connected to a GitHub issue, under the
// given ID or a new one.
struct PlanInput : GitHubPlanRequest {
  std::optional<std::string> id{};

  bool operator==(const PlanInput&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    GitHubPlanRequest::fields(f);
  }
};

// The input of register-local-plan and of quorin on/start, which also need
// the session fields.
struct LocalPlanInput : LocalPlanRequest {
  std::optional<std::string> client{};
  std::optional<std::string> sessionID{};
  std::optional<std::string> agent{};

  bool operator==(const LocalPlanInput&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    LocalPlanRequest::fields(f);
    f("client", client);
    f("sessionID", sessionID);
    f("agent", agent);
  }
};

// The bytes of the file named by --input, or all of standard input.
std::string readInputDocument(const Arguments& arguments);

template <class T>
T readInput(const Arguments& arguments) {
  return json::decodeText<T>(readInputDocument(arguments));
}

}  // namespace marlowick::MarlowickCLI
