#pragma once

#include <optional>
#include <string>

#include "core/model/Handoff.h"
#include "core/model/Vocabulary.h"
#include "platform/Timestamp.h"

namespace marlowick {

// One agent session's stint of work on one plan.
struct Run {
  std::string id{};
  std::string planID{};
  std::string agent{};
  std::string sessionID{};
  std::string repositoryPath{};
  RunStatus status = RunStatus::active;
  Timestamp startedAt{};
  std::optional<Timestamp> endedAt{};
  Timestamp lastActivityAt{};
  std::optional<Timestamp> lastTaskUpdateAt{};
  std::optional<std::string> currentTodoID{};
  std::optional<Handoff> handoff{};
  std::optional<std::string> resumesRunID{};
  std::optional<std::string> agentID{};      // a subagent's own ID, keeping its run apart from the parent's
  std::optional<std::string> parentRunID{};  // the parent agent's run, for a subagent

  Run() = default;
  // The hand-off and the resumed run are set later by the store.
  Run(std::string id, std::string planID, std::string agent, std::string sessionID, std::string repositoryPath,
      RunStatus status, Timestamp startedAt, std::optional<Timestamp> endedAt, Timestamp lastActivityAt,
      std::optional<Timestamp> lastTaskUpdateAt = {}, std::optional<std::string> currentTodoID = {},
      std::optional<std::string> agentID = {}, std::optional<std::string> parentRunID = {});

  bool operator==(const Run&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("planID", planID);
    f("agent", agent);
    f("sessionID", sessionID);
    f("repositoryPath", repositoryPath);
    f("status", status);
    f("startedAt", startedAt);
    f("endedAt", endedAt);
    f("lastActivityAt", lastActivityAt);
    f("lastTaskUpdateAt", lastTaskUpdateAt);
    f("currentTodoID", currentTodoID);
    f("handoff", handoff);
    f("resumesRunID", resumesRunID);
    f("agentID", agentID);
    f("parentRunID", parentRunID);
  }
};

}  // namespace marlowick
