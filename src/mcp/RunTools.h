/*
 * Tools are structs over the store's request types: fields binds JSON arguments to request members
 * and run sends the filled request to the store. The three task tools share TaskUpdate::fields.
 * Each passes its own Listing choices for evidence and ask, and only update_task reads a status.
 * StartTask and CompleteTask fix the status in run instead. ResolveAsk is the only tool here not
 * built on a request type; it declares its own members.
 */
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/store/StoreRequests.h"
#include "mcp/ToolArguments.h"
#include "mcp/ToolHandler.h"

// The tools an agent reports its work with: runs, tasks, asks and the
// person's decisions. Each makes one store call and reads nothing first.
namespace marlowick::MarlowickMCP {

// The request base supplies the arguments; run passes it to the store whole.
struct StartRun : StartRunRequest {
  static constexpr std::string_view name = "start_run";
  static constexpr std::string_view description =
      "Associate an agent session with a plan. Pass agentID (and parentRunID) for a subagent so its run stays "
      "distinct from the parent's";

  boost::json::value run(QuorinStore& store) const;
};

// The task tools each read a part of one task update request.
struct SetNextTask : TaskUpdateRequest {
  static constexpr std::string_view name = "set_next_task";
  static constexpr std::string_view description = "Set the issue next task by stable ID; empty nextTodoID clears it";

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("nextTodoID", nextTodoID, kEmptyAllowed);  // the empty string clears the selection
    // Bound like the others, but with Listing::unread, unlike the required plan revision below.
    f("expectedTodoRevision", expectedTodoRevision, Listing::unread);
    f("expectedPlanRevision", expectedPlanRevision, Listing::required);
  }
  boost::json::value run(QuorinStore& store) const;
};

// start_task, complete_task and update_task read the same arguments,
// whatever each lists: evidence and an ask given to start_task go to the store too.
struct TaskUpdate : TaskUpdateRequest {
  template <class Fields>
  void fields(Fields& f, Listing evidenceListing, Listing askListing, bool readsStatus = false) {
    f("runID", runID);
    f("todoID", todoID, kReadRequired);
    // UpdateTask's run dereferences status, so it needs this read to have set it. The other two
    // never pass true.
    if (readsStatus) f("status", status, wire::kAllTodoStatuses);
    f("message", message);
    f("evidence", evidence, evidenceListing);
    f("eventID", eventID);
    f("nextTodoID", nextTodoID);
    // Listed as required here, while expectedPlanRevision is bound with no Listing.
    f("expectedTodoRevision", expectedTodoRevision, Listing::required);
    f("expectedPlanRevision", expectedPlanRevision);
    f("ask", ask, askListing);
  }
  // Copies this request, sets the status to newStatus, sends it to the store and returns
  // confirmation().
  boost::json::value update(TodoStatus newStatus, QuorinStore& store) const;
};

struct StartTask : TaskUpdate {
  static constexpr std::string_view name = "start_task";
  static constexpr std::string_view description =
      "Mark a stable todo as in progress. Optional nextTodoID selects the next unfinished task; empty string clears "
      "it";

  template <class Fields>
  void fields(Fields& f) {
    TaskUpdate::fields(f, Listing::unlisted, Listing::unlisted);
  }
  // The status is fixed to in progress whatever the arguments hold.
  boost::json::value run(QuorinStore& store) const { return update(TodoStatus::inProgress, store); }
};

struct CompleteTask : TaskUpdate {
  static constexpr std::string_view name = "complete_task";
  static constexpr std::string_view description =
      "Mark a stable todo completed with evidence. Optional nextTodoID selects the next unfinished task; empty "
      "string clears it";

  template <class Fields>
  void fields(Fields& f) {
    TaskUpdate::fields(f, Listing::asRead, Listing::unlisted);
  }
  // The status is fixed to completed, and evidence is listed for this tool.
  boost::json::value run(QuorinStore& store) const { return update(TodoStatus::completed, store); }
};

struct UpdateTask : TaskUpdate {
  static constexpr std::string_view name = "update_task";
  static constexpr std::string_view description =
      "Set a todo state and attach evidence. Optional nextTodoID selects the next unfinished task; empty string "
      "clears it. A blocked task that needs the person must carry an ask; without one it is shown as the agent's "
      "own blocker, not as needing the person";

  template <class Fields>
  void fields(Fields& f) {
    TaskUpdate::fields(f, Listing::asRead, Listing::asRead, true);
  }
  // Uses the status the caller sent, read because this tool passes readsStatus true.
  boost::json::value run(QuorinStore& store) const { return update(*status, store); }
};

struct ReportActivity : TaskUpdateRequest {
  static constexpr std::string_view name = "report_activity";
  static constexpr std::string_view description =
      "Record agent activity without changing task completion. Optional nextTodoID selects the next unfinished "
      "task; empty string clears it";

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("message", message);
    f("eventID", eventID);
    f("nextTodoID", nextTodoID);
    f("expectedTodoRevision", expectedTodoRevision);
    f("expectedPlanRevision", expectedPlanRevision);
  }
  boost::json::value run(QuorinStore& store) const;
};

// The statuses a run can be finished with, as the schema offers them; the
// reader takes any run status and leaves "active" to the store to refuse.
inline constexpr std::array kFinishingStatuses = {RunStatus::finished, RunStatus::waitingForUser, RunStatus::paused,
                                                  RunStatus::interrupted, RunStatus::failed};

// The request base is passed whole to finishRun; whether an ask is present for waiting_for_user is
// left to the store.
struct FinishRun : FinishRunRequest {
  static constexpr std::string_view name = "finish_run";
  static constexpr std::string_view description =
      "Record a paused, interrupted, failed, or finished agent run. waiting_for_user requires an ask: one sentence "
      "to the person saying what you need (a question, not a status report), with kind decide, check or unblock. "
      "message stays the status summary";

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("status", status, kFinishingStatuses);
    f("message", message);
    f("reason", reason);
    // Read for every status; the description asks for it only with waiting_for_user.
    f("ask", ask);
  }
  boost::json::value run(QuorinStore& store) const;
};

struct ResolveAsk {
  static constexpr std::string_view name = "resolve_ask";
  static constexpr std::string_view description =
      "Record that the person answered an ask, by runID (a waiting run) or todoID (a blocked task). Only when the "
      "person has actually answered";

  std::string planID;
  std::optional<std::string> runID;
  std::optional<std::string> todoID;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("runID", runID);
    f("todoID", todoID);
  }
  boost::json::value run(QuorinStore& store) const;
};

// The owner and the task come from the request base, sent to the store without being checked.
struct SetTaskOwner : TaskOwnerRequest {
  static constexpr std::string_view name = "set_task_owner";
  static constexpr std::string_view description = "Explicitly assign a task to agent or human";

  boost::json::value run(QuorinStore& store) const;
};

// Sent to the store exactly as read; the tool adds no decision of its own.
struct RecordHumanDecision : HumanDecisionRequest {
  static constexpr std::string_view name = "record_human_decision";
  static constexpr std::string_view description = "Record a specific explicit user decision. Never infer approval";

  boost::json::value run(QuorinStore& store) const;
};

}  // namespace marlowick::MarlowickMCP
