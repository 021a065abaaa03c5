#include "mcp/RunTools.h"

#include "platform/Crypto.h"

namespace marlowick::MarlowickMCP {

using boost::json::value;

value StartRun::run(QuorinStore& store) const {
  return render(store.startRun(planID, agent, sessionID, repositoryPath, agentID, parentRunID, resumesRunID));
}

value TaskUpdate::update(TodoStatus status, QuorinStore& store) const {
  store.update(runID, todoID, status, message, evidence, eventID, nextTodoID, expectedTodoRevision,
               expectedPlanRevision, ask);
  return confirmation();
}

value ReportActivity::run(QuorinStore& store) const {
  store.update(runID, std::nullopt, std::nullopt, message, {}, eventID, nextTodoID, expectedTodoRevision,
               expectedPlanRevision, std::nullopt);
  return confirmation();
}

// Never idempotent: every call is a new request under a fresh event ID.
value SetNextTask::run(QuorinStore& store) const {
  store.update(runID, std::nullopt, std::nullopt, std::string("Next task selection"), {}, crypto::newUUID(), nextTodoID,
               std::nullopt, expectedPlanRevision, std::nullopt);
  return confirmation();
}

value FinishRun::run(QuorinStore& store) const {
  store.finishRun(runID, status, message, reason, ask);
  return confirmation();
}

value ResolveAsk::run(QuorinStore& store) const {
  store.resolveAsk(planID, runID, todoID);
  return confirmation();
}

value SetTaskOwner::run(QuorinStore& store) const {
  store.setTaskOwner(planID, todoID, owner, expectedTodoRevision);
  return confirmation();
}

value RecordHumanDecision::run(QuorinStore& store) const {
  store.recordHumanDecision(planID, todoID, accepted, statement, expectedTodoRevision);
  return confirmation();
}

}  // namespace marlowick::MarlowickMCP
