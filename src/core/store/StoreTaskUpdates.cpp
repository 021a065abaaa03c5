#include <algorithm>

#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"
#include "core/store/RequestSignature.h"
#include "platform/Crypto.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// Shared by both the main event ID and its derived ":next" ID when either is already taken.
constexpr const char* kReusedEventID = "event ID reused with different or legacy payload";

bool resolves(TodoStatus status) { return status == TodoStatus::completed || status == TodoStatus::skipped; }

}  // namespace

void QuorinStore::update(const TaskUpdateRequest& request) {
  const auto& runID = request.runID;
  const auto& todoID = request.todoID;
  const auto& status = request.status;
  const auto& message = request.message;
  const auto& evidence = request.evidence;
  const auto& nextTodoID = request.nextTodoID;
  const auto& expectedTodoRevision = request.expectedTodoRevision;
  const auto& expectedPlanRevision = request.expectedPlanRevision;
  const auto& ask = request.ask;
  // A caller-supplied event ID makes the report idempotent; without one a fresh UUID makes every
  // call new.
  const std::string eventID = request.eventID ? *request.eventID : crypto::newUUID();
  transaction([&] {
    std::optional<Ask> validAsk;
    if (ask) {
      validAsk = ask->validated();
      // An ask is accepted only when the task is being reported as blocked.
      if (status != TodoStatus::blocked) {
        throw StoreError::conflict("an ask belongs on a blocked task; report a waiting run with finish_run instead");
      }
    }

    // The signature covers the request with its ask replaced by the validated form.
    TaskUpdateRequest asSigned = request;
    asSigned.ask = validAsk;
    std::string signature = RequestSignature::of(asSigned);
    // A repeat with the same signature is a no-op.
    if (const ProgressEvent* earlier = firstWithID(snapshot_.events, eventID)) {
      if (earlier->requestSignature == signature) return;
      throw StoreError::conflict(kReusedEventID);
    }

    Run* run = firstWithID(snapshot_.runs, runID);
    if (!run) throw StoreError::notFound("run " + runID);
    if (run->status != RunStatus::active) {
      throw StoreError::conflict("run is not active; start a new run before reporting");
    }
    Plan* plan = firstWithID(snapshot_.plans, run->planID);
    if (!plan) throw StoreError::notFound("plan " + run->planID);

    if (nextTodoID) checkRevision(expectedPlanRevision, plan->revision, "plan");

    // A todo ID implies a status from here on.
    Todo* todo = nullptr;
    if (todoID) {
      if (!status) throw StoreError::notFound("todo " + *todoID);
      todo = firstWithID(plan->todos, *todoID);
      if (!todo) throw StoreError::notFound("todo " + *todoID);
      checkRevision(expectedTodoRevision, todo->revision, "todo " + *todoID);
      if (todo->owner == TaskOwner::human) throw StoreError::conflict("human tasks require an explicit human decision");
      if (todo->assignedRunID && *todo->assignedRunID != runID) {
        const Run* holder = firstWithID(snapshot_.runs, *todo->assignedRunID);
        if (holder && holder->status == RunStatus::active && !runsShareFamily(runID, *todo->assignedRunID)) {
          throw StoreError::conflict("task is assigned to another active run");
        }
      }
      if (*status == TodoStatus::skipped && (!message || unicode::isBlank(*message))) {
        throw StoreError::conflict("skipping a task requires a reason");
      }
    }

    std::optional<std::string> selection;
    // An empty next ID means clear: selection stays empty, but nextTodoID is still set, so the
    // plan revision is checked and raised and the empty selection is written.
    if (nextTodoID && !nextTodoID->empty()) {
      const Todo* next = firstWithID(plan->todos, *nextTodoID);
      if (!next) throw StoreError::notFound("next todo " + *nextTodoID);
      // The todo this call reports on counts with its new status.
      bool resolved = next == todo ? resolves(*status) : next->isResolved();
      if (resolved) throw StoreError::conflict("next todo must be unfinished");
      selection = nextTodoID;
    }

    // Completing or skipping the selected todo clears the selection.
    bool clearsSelection = !nextTodoID && status && resolves(*status) && plan->nextTodoID && plan->nextTodoID == todoID;
    // Whether a nextTaskSelected event follows: any explicit next ID, even an empty one, or an
    // implicit clear.
    bool selects = nextTodoID.has_value() || clearsSelection;

    // appendEvent would drop an event whose ID is taken, and with it the
    // selection it makes last; refuse instead of reporting a lost change.
    std::string nextEventID = eventID + ":next";
    if (selects && firstWithID(snapshot_.events, nextEventID)) throw StoreError::conflict(kReusedEventID);

    std::int64_t todoRevision = todo ? raisedRevision(todo->revision, "todo " + *todoID) : 0;
    std::int64_t planRevision = plan->revision;
    if (todo) planRevision = raisedRevision(planRevision, "plan");
    if (nextTodoID) planRevision = raisedRevision(planRevision, "plan");

    Timestamp now = timestamp::now();
    if (todo) {
      TodoStatus newStatus = *status;
      bool holds = newStatus == TodoStatus::inProgress || newStatus == TodoStatus::blocked;
      bool blocked = newStatus == TodoStatus::blocked;
      todo->assignedRunID = holds ? std::optional(runID) : std::nullopt;
      todo->skipReason = newStatus == TodoStatus::skipped ? message : std::nullopt;
      if (!blocked) {
        todo->blockerReason.reset();
      } else if (message) {
        todo->blockerReason = message;
      } else {
        todo->blockerReason = validAsk ? std::optional(validAsk->text) : std::nullopt;
      }
      todo->ask = blocked ? validAsk : std::nullopt;
      todo->updatedAt = now;
      // Each evidence string is kept twice: as a record tagged with source, run and time, and
      // appended to the plain evidence list.
      for (const std::string& text : evidence) todo->evidenceRecords.push_back({text, "agent-reported", runID, now});
      todo->status = newStatus;
      todo->revision = todoRevision;
      todo->evidence.insert(todo->evidence.end(), evidence.begin(), evidence.end());
      plan->updatedAt = now;
    }
    if (nextTodoID) {
      plan->nextTodoID = selection;
      plan->updatedAt = now;
    } else if (clearsSelection) {
      plan->nextTodoID.reset();
    }
    plan->revision = planRevision;

    if (status && resolves(*status) && run->currentTodoID == todoID) {
      run->currentTodoID.reset();
    } else if (todoID) {
      run->currentTodoID = todoID;
    }
    run->lastActivityAt = now;
    if ((todoID && status) || nextTodoID) run->lastTaskUpdateAt = now;

    std::string planID = plan->id;
    // Read after the writes above, so the selection event carries the new selection, or nothing
    // when it was cleared.
    std::optional<std::string> nowSelected = plan->nextTodoID;
    appendEvent({eventID, status ? ProgressEventType::todoUpdated : ProgressEventType::activity, planID, runID, todoID,
                 message, evidence, now, signature});
    if (selects)
      appendEvent(
          {nextEventID, ProgressEventType::nextTaskSelected, planID, runID, nowSelected, std::nullopt, {}, now, {}});
    persist();
  });
}

}  // namespace marlowick
