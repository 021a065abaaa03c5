#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/model/ModelTesting.h"
#include "core/model/Plan.h"
#include "core/model/Run.h"
#include "core/model/Todo.h"
#include "platform/Timestamp.h"

namespace marlowick::viewtest {

inline const Timestamp kNow = modeltest::at("2026-03-01T12:00:00Z");

// `seconds` before kNow, fractions kept; negative values lie in the future.
inline Timestamp ago(double seconds) { return timestamp::addSeconds(kNow, -seconds); }

inline Todo todo(std::string id, TodoStatus status = TodoStatus::pending, TaskOwner owner = TaskOwner::agent) {
  Todo t(id, "Do " + id);
  t.status = status;
  t.owner = owner;
  return t;
}

inline Todo humanTodo(std::string id, TodoStatus status = TodoStatus::pending) {
  return todo(std::move(id), status, TaskOwner::human);
}

inline Plan localPlan(std::string id, std::vector<Todo> todos, std::string title = "Tidy up") {
  return Plan::localPlan(std::move(id), std::move(title), std::move(todos), std::nullopt, "key", 0,
                         modeltest::at("2026-03-01T00:00:00Z"));
}

inline Plan gitHubPlan(std::string id, std::vector<Todo> todos, std::string title = "Ship it") {
  Plan plan = Plan::gitHubPlan(std::move(id), "o/r", 7, "https://github.com/o/r/issues/7", std::move(title),
                               std::move(todos), 0, modeltest::at("2026-03-01T00:00:00Z"), std::nullopt);
  plan.github->generation = "G";  // fixed, so that plans built twice compare equal
  return plan;
}

inline Run run(std::string id, std::string planID, RunStatus status, Timestamp lastActivityAt) {
  return Run(std::move(id), std::move(planID), "codex", "S", "/w", status, modeltest::at("2026-03-01T00:00:00Z"),
             std::nullopt, lastActivityAt);
}

inline Handoff handoff(EndingReason reason, std::optional<Ask> ask = std::nullopt) {
  return Handoff{.reason = reason, .summary = "done", .unresolvedTodoIDs = {}, .resolvedAt = {}, .ask = std::move(ask)};
}

inline Ask ask(std::string text = "Which one?") { return Ask{.text = std::move(text), .kind = AskKind::decide}; }

}  // namespace marlowick::viewtest
