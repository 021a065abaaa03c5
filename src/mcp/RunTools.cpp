#include "mcp/RunTools.h"

#include "mcp/ToolArguments.h"
#include "platform/Crypto.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::value;

value startRun(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  std::string agent = string("agent", arguments);
  std::string sessionID = string("sessionID", arguments);
  std::string repositoryPath = string("repositoryPath", arguments);
  auto agentID = optionalString("agentID", arguments);
  auto parentRunID = optionalString("parentRunID", arguments);
  auto resumesRunID = optionalString("resumesRunID", arguments);
  return render(store.startRun(planID, agent, sessionID, repositoryPath, agentID, parentRunID, resumesRunID));
}

// start_task, complete_task and update_task read the same ten arguments,
// whatever the catalogue declares for each.
value updateTask(std::optional<TodoStatus> fixedStatus, const Arguments& arguments, QuorinStore& store) {
  TodoStatus status = fixedStatus ? *fixedStatus : enumeration<TodoStatus>("status", arguments);
  std::string runID = string("runID", arguments);
  std::string todoID = string("todoID", arguments);
  auto message = optionalString("message", arguments);
  auto evidence = stringList("evidence", arguments);
  std::string event = eventID("eventID", arguments);
  auto nextTodoID = optionalString("nextTodoID", arguments);
  auto expectedTodoRevision = optionalInteger("expectedTodoRevision", arguments);
  auto expectedPlanRevision = optionalInteger("expectedPlanRevision", arguments);
  auto requestAsk = ask(arguments);
  store.update(runID, todoID, status, message, evidence, event, nextTodoID, expectedTodoRevision, expectedPlanRevision,
               requestAsk);
  return confirmation();
}

value startTask(const Arguments& arguments, QuorinStore& store) {
  return updateTask(TodoStatus::inProgress, arguments, store);
}

value completeTask(const Arguments& arguments, QuorinStore& store) {
  return updateTask(TodoStatus::completed, arguments, store);
}

value updateAnyTask(const Arguments& arguments, QuorinStore& store) {
  return updateTask(std::nullopt, arguments, store);
}

value reportActivity(const Arguments& arguments, QuorinStore& store) {
  std::string runID = string("runID", arguments);
  auto message = optionalString("message", arguments);
  std::string event = eventID("eventID", arguments);
  auto nextTodoID = optionalString("nextTodoID", arguments);
  auto expectedTodoRevision = optionalInteger("expectedTodoRevision", arguments);
  auto expectedPlanRevision = optionalInteger("expectedPlanRevision", arguments);
  store.update(runID, std::nullopt, std::nullopt, message, {}, event, nextTodoID, expectedTodoRevision,
               expectedPlanRevision, std::nullopt);
  return confirmation();
}

// Never idempotent: every call is a new request under a fresh event ID.
value setNextTask(const Arguments& arguments, QuorinStore& store) {
  const auto* next = arguments.if_contains("nextTodoID");
  if (!next || !next->is_string()) throw McpError::invalidParams();  // the empty string clears the selection
  std::string nextTodoID(next->get_string());
  std::string runID = string("runID", arguments);
  auto expectedPlanRevision = optionalInteger("expectedPlanRevision", arguments);
  store.update(runID, std::nullopt, std::nullopt, std::string("Next task selection"), {}, crypto::newUUID(), nextTodoID,
               std::nullopt, expectedPlanRevision, std::nullopt);
  return confirmation();
}

value finishRun(const Arguments& arguments, QuorinStore& store) {
  RunStatus status = enumeration<RunStatus>("status", arguments);
  std::string runID = string("runID", arguments);
  auto message = optionalString("message", arguments);
  auto reason = optionalReason(arguments);
  auto requestAsk = ask(arguments);
  store.finishRun(runID, status, message, reason, requestAsk);
  return confirmation();
}

value resolveAsk(const Arguments& arguments, QuorinStore& store) {
  std::string planID = string("planID", arguments);
  auto runID = optionalString("runID", arguments);
  auto todoID = optionalString("todoID", arguments);
  store.resolveAsk(planID, runID, todoID);
  return confirmation();
}

value setTaskOwner(const Arguments& arguments, QuorinStore& store) {
  TaskOwner owner = enumeration<TaskOwner>("owner", arguments);
  std::string planID = string("planID", arguments);
  std::string todoID = string("todoID", arguments);
  std::int64_t expectedTodoRevision = integer("expectedTodoRevision", arguments);
  store.setTaskOwner(planID, todoID, owner, expectedTodoRevision);
  return confirmation();
}

value recordHumanDecision(const Arguments& arguments, QuorinStore& store) {
  bool accepted = flag("accepted", arguments);
  std::string planID = string("planID", arguments);
  std::string todoID = string("todoID", arguments);
  std::string statement = string("statement", arguments);
  std::int64_t expectedTodoRevision = integer("expectedTodoRevision", arguments);
  store.recordHumanDecision(planID, todoID, accepted, statement, expectedTodoRevision);
  return confirmation();
}

constexpr ToolEntry kTools[] = {
    {"start_run", startRun},
    {"start_task", startTask},
    {"complete_task", completeTask},
    {"update_task", updateAnyTask},
    {"report_activity", reportActivity},
    {"set_next_task", setNextTask},
    {"finish_run", finishRun},
    {"resolve_ask", resolveAsk},
    {"set_task_owner", setTaskOwner},
    {"record_human_decision", recordHumanDecision},
};

}  // namespace

std::span<const ToolEntry> runTools() { return kTools; }

}  // namespace marlowick::MarlowickMCP
