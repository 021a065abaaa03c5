/*
 * Run and task commands each read their options and throw a usage error when a required one is
 * missing or unreadable. Each builds a request with designated initializers, hands it to
 * QuorinStore, then prints the result as JSON or a single confirmation word. Element 0 of the
 * arguments, the command name, selects the behaviour where one handler serves several commands.
 * Revision options go through readInteger, so text that is not an integer, such as 7x, reaches the
 * store as absent, the same as an option left out.
 */
#include <filesystem>
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI::Commands {

// All three identity options are required; --agent-id, --parent-run-id and --resumes-run-id pass
// through as given, absent included.
void startRun(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  std::optional<std::string> agent = value("--agent", arguments);
  std::optional<std::string> sessionID = value("--session-id", arguments);
  if (!planID || !agent || !sessionID) {
    throw CLIError::usage("start-run requires --plan-id, --agent and --session-id");
  }
  // value_or takes its argument already computed, so the current directory is read even when
  // --repo-path is given.
  std::string repositoryPath = value("--repo-path", arguments).value_or(std::filesystem::current_path().string());
  printJSON(store.startRun({.planID = *planID,
                            .agent = *agent,
                            .sessionID = *sessionID,
                            .repositoryPath = repositoryPath,
                            .agentID = value("--agent-id", arguments),
                            .parentRunID = value("--parent-run-id", arguments),
                            .resumesRunID = value("--resumes-run-id", arguments)}));
}

void updateTask(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  std::optional<std::string> todoID = value("--todo-id", arguments);
  if (!runID || !todoID) throw CLIError::usage("task update requires --run-id and --todo-id");

  // The command name fixes the status of start-task and complete-task.
  std::optional<TodoStatus> status;
  // start-task and complete-task ignore any --status; only other command names read it.
  if (arguments[0] == "start-task") {
    status = TodoStatus::inProgress;
  } else if (arguments[0] == "complete-task") {
    status = TodoStatus::completed;
  } else {
    // For update-task, an unknown --status value is reported the same way as a missing one.
    status = readEnum<TodoStatus>(value("--status", arguments));
    if (!status) throw CLIError::usage("update-task requires --status");
  }

  // The request's initializers run in order, so askFlags can still throw a usage error here before
  // the store is called.
  store.update({.runID = *runID,
                .todoID = todoID,
                .status = status,
                .message = value("--message", arguments),
                .evidence = values("--evidence", arguments),
                .eventID = value("--event-id", arguments),
                .nextTodoID = value("--next-todo-id", arguments),
                .expectedTodoRevision = readInteger(value("--expected-todo-revision", arguments)),
                .expectedPlanRevision = readInteger(value("--expected-plan-revision", arguments)),
                .ask = askFlags(arguments)});
  printLine("updated");
}

void setNextTask(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  std::optional<std::string> nextTodoID = value("--next-todo-id", arguments);
  if (!runID || !nextTodoID) {
    throw CLIError::usage("set-next-task requires --run-id and --next-todo-id (empty string clears)");
  }
  // Never a repeat: every call is a new request under a fresh event ID.
  store.update({.runID = *runID,
                .message = "Next task selection",
                .nextTodoID = nextTodoID,
                .expectedPlanRevision = readInteger(value("--expected-plan-revision", arguments))});
  printLine("updated");
}

void activity(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  if (!runID) throw CLIError::usage("activity requires --run-id");
  store.update({.runID = *runID,
                .message = value("--message", arguments),
                .evidence = values("--evidence", arguments),
                .eventID = value("--event-id", arguments),
                .nextTodoID = value("--next-todo-id", arguments),
                .expectedTodoRevision = readInteger(value("--expected-todo-revision", arguments)),
                .expectedPlanRevision = readInteger(value("--expected-plan-revision", arguments))});
  printLine("recorded");
}

void finishRun(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  std::optional<RunStatus> status = readEnum<RunStatus>(value("--status", arguments));
  if (!runID || !status) throw CLIError::usage("finish-run requires --run-id and --status");

  std::optional<EndingReason> reason;
  // An absent --reason stays empty, but a given one that does not parse is an error rather than
  // being dropped.
  if (std::optional<std::string> text = value("--reason", arguments)) {
    reason = parseEnum<EndingReason>(*text);
    if (!reason) {
      throw CLIError::usage("Unknown ending reason; use completed|review|decision|blocked|paused|interrupted|failed");
    }
  }
  store.finishRun({.runID = *runID,
                   .status = *status,
                   .message = value("--message", arguments),
                   .reason = reason,
                   .ask = askFlags(arguments)});
  printLine("finished");
}

void resolveAsk(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  if (!planID) throw CLIError::usage("resolve-ask requires --plan-id and one of --run-id or --todo-id");
  store.resolveAsk(*planID, value("--run-id", arguments), value("--todo-id", arguments));
  printLine("resolved");
}

void taskDecision(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  std::optional<std::string> todoID = value("--todo-id", arguments);
  std::optional<std::int64_t> expectedTodoRevision = readInteger(value("--expected-todo-revision", arguments));
  if (!planID || !todoID || !expectedTodoRevision) {
    throw CLIError::usage("requires --plan-id, --todo-id and --expected-todo-revision");
  }

  // Any other command name that reaches this handler records a human decision.
  if (arguments[0] == "set-task-owner") {
    std::optional<TaskOwner> owner = readEnum<TaskOwner>(value("--owner", arguments));
    if (!owner) throw CLIError::usage("--owner agent|human required");
    store.setTaskOwner(
        {.planID = *planID, .todoID = *todoID, .owner = *owner, .expectedTodoRevision = *expectedTodoRevision});
  } else {
    std::optional<std::string> decision = value("--decision", arguments);
    std::optional<std::string> statement = value("--statement", arguments);
    // An absent --decision compares unequal to both words, so it fails too; accepted is true only
    // for accept.
    if (!statement || (decision != "accept" && decision != "changes")) {
      throw CLIError::usage("requires --decision accept|changes and --statement with the explicit human decision");
    }
    store.recordHumanDecision({.planID = *planID,
                               .todoID = *todoID,
                               .accepted = decision == "accept",
                               .statement = *statement,
                               .expectedTodoRevision = *expectedTodoRevision});
  }
  printLine("updated");
}

}  // namespace marlowick::MarlowickCLI::Commands
