/*
 * Builds a Run from its constructor arguments. handoff and resumesRunID are not parameters, so
 * they stay empty until set afterwards.
 */
#include "core/model/Run.h"

#include <utility>

namespace marlowick {

// Each parameter shadows its member. Inside the initializers the names mean the parameters, so
// std::move takes from the argument copies, not from the members.
Run::Run(std::string id, std::string planID, std::string agent, std::string sessionID, std::string repositoryPath,
         RunStatus status, Timestamp startedAt, std::optional<Timestamp> endedAt, Timestamp lastActivityAt,
         std::optional<Timestamp> lastTaskUpdateAt, std::optional<std::string> currentTodoID,
         std::optional<std::string> agentID, std::optional<std::string> parentRunID)
    : id(std::move(id)),
      planID(std::move(planID)),
      agent(std::move(agent)),
      sessionID(std::move(sessionID)),
      repositoryPath(std::move(repositoryPath)),
      status(status),
      startedAt(startedAt),
      endedAt(endedAt),
      lastActivityAt(lastActivityAt),
      lastTaskUpdateAt(lastTaskUpdateAt),
      currentTodoID(std::move(currentTodoID)),
      agentID(std::move(agentID)),
      parentRunID(std::move(parentRunID)) {}

}  // namespace marlowick
