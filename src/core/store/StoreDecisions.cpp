#include <algorithm>

#include "core/store/FirstWithID.h"
#include "core/store/QuorinStore.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// A follow-up ID is this prefix followed by the first eight characters of a fresh UUID.
constexpr const char* kFollowUpPrefix = "MW-CHANGE-";
constexpr const char* kReviewPrefix = "Address review: ";
constexpr const char* kFollowUpAcceptance =
    "Address the requested changes and record verification before requesting review again.";
constexpr const char* kAcceptedSource = "human acceptance";
constexpr const char* kChangesSource = "human requested changes";

// A review hand-off still waits while a todo it left open is unresolved.
bool leavesTodoOpen(const Handoff& handoff, const Plan& plan) {
  return std::any_of(handoff.unresolvedTodoIDs.begin(), handoff.unresolvedTodoIDs.end(), [&](const std::string& id) {
    const Todo* todo = firstWithID(plan.todos, id);
    return todo && !todo->isResolved();
  });
}

}  // namespace

std::string QuorinStore::followUpTodoID(const Plan& plan, std::string (*newUUID)()) {
  // Eight hex digits collide rarely, but a second todo with the same ID would
  // make every later lookup find the reviewed plan's older one.
  for (;;) {
    std::string id = kFollowUpPrefix + newUUID().substr(0, 8);
    if (!firstWithID(plan.todos, id)) return id;
  }
}

void QuorinStore::resolveAsk(const std::string& planID, const std::optional<std::string>& runID,
                             const std::optional<std::string>& todoID) {
  transaction([&] {
    if (runID.has_value() == todoID.has_value()) {
      throw StoreError::conflict("resolve exactly one ask: a runID or a todoID");
    }
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound("plan " + planID);

    Timestamp now = timestamp::now();
    if (runID) {
      // The run must match both the ID and this plan, so a run of another plan with the same ID is
      // reported as not found.
      auto found = std::find_if(snapshot_.runs.begin(), snapshot_.runs.end(),
                                [&](const Run& run) { return run.id == *runID && run.planID == planID; });
      if (found == snapshot_.runs.end()) throw StoreError::notFound("run " + *runID);
      Handoff* handoff = found->handoff ? &*found->handoff : nullptr;
      // With no hand-off, no ask, or a hand-off already resolved, the method returns with nothing
      // changed: no event and no persist, so a repeated call is harmless.
      if (!handoff || handoff->resolvedAt || !handoff->ask) return;
      // The raised revisions are computed before any field changes, so a throw from raisedRevision
      // leaves the snapshot as it was.
      std::int64_t planRevision = raisedRevision(plan->revision, "plan");
      handoff->resolvedAt = now;
      plan->revision = planRevision;
    } else {
      Todo* todo = firstWithID(plan->todos, *todoID);
      if (!todo) throw StoreError::notFound("todo " + *todoID);
      if (!todo->ask) return;
      std::int64_t todoRevision = raisedRevision(todo->revision, "todo " + *todoID);
      std::int64_t planRevision = raisedRevision(plan->revision, "plan");
      todo->ask.reset();
      todo->revision = todoRevision;
      plan->revision = planRevision;
    }
    // Both branches reach this point, so updatedAt moves only when an ask was actually resolved.
    plan->updatedAt = now;
    appendEvent(ProgressEvent::withNewID({.type = ProgressEventType::askResolved,
                                          .planID = planID,
                                          .runID = runID,
                                          .todoID = todoID,
                                          .createdAt = now}));
    persist();
  });
}

void QuorinStore::setTaskOwner(const TaskOwnerRequest& request) {
  const auto& planID = request.planID;
  const auto& todoID = request.todoID;
  const auto& owner = request.owner;
  const auto& expectedTodoRevision = request.expectedTodoRevision;
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    Todo* todo = plan ? firstWithID(plan->todos, todoID) : nullptr;
    if (!todo) throw StoreError::notFound(todoID);
    checkRevision(expectedTodoRevision, todo->revision, "todo");
    if (todo->assignedRunID) throw StoreError::conflict("release the active task before changing its owner");

    std::int64_t todoRevision = raisedRevision(todo->revision, "todo " + todoID);
    std::int64_t planRevision = raisedRevision(plan->revision, "plan");
    todo->owner = owner;
    todo->revision = todoRevision;
    plan->revision = planRevision;
    appendEvent(ProgressEvent::withNewID({.type = ProgressEventType::ownerChanged,
                                          .planID = planID,
                                          .todoID = todoID,
                                          .message = std::string(toString(owner)),
                                          .createdAt = timestamp::now()}));
    persist();
  });
}

void QuorinStore::recordHumanDecision(const HumanDecisionRequest& request) {
  const auto& planID = request.planID;
  const auto& todoID = request.todoID;
  const auto& accepted = request.accepted;
  const auto& statement = request.statement;
  const auto& expectedTodoRevision = request.expectedTodoRevision;
  transaction([&] {
    // A blank statement is refused before any lookup.
    if (unicode::isBlank(statement)) throw StoreError::conflict("record the explicit human decision");
    Plan* plan = firstWithID(snapshot_.plans, planID);
    Todo* todo = plan ? firstWithID(plan->todos, todoID) : nullptr;
    if (!todo) throw StoreError::notFound(todoID);
    checkRevision(expectedTodoRevision, todo->revision, "todo");
    if (todo->owner == TaskOwner::agent) throw StoreError::conflict("this task is agent-owned");

    std::int64_t todoRevision = raisedRevision(todo->revision, "todo " + todoID);
    std::int64_t planRevision = raisedRevision(plan->revision, "plan");

    Timestamp now = timestamp::now();
    todo->status = accepted ? TodoStatus::completed : TodoStatus::blocked;
    todo->blockerReason = accepted ? std::nullopt : std::optional(statement);
    todo->ask.reset();
    todo->updatedAt = now;
    todo->evidence.push_back(statement);
    todo->evidenceRecords.push_back({statement, accepted ? kAcceptedSource : kChangesSource, std::nullopt, now});
    todo->revision = todoRevision;
    todo = nullptr;  // the follow-up below may move the plan's todos
    plan->revision = planRevision;

    if (!accepted) {
      Todo followUp(followUpTodoID(*plan), kReviewPrefix + statement, kFollowUpAcceptance);
      plan->todos.push_back(std::move(followUp));
    }

    if (accepted && plan->nextTodoID == todoID) {
      plan->nextTodoID.reset();
      appendEvent(
          ProgressEvent::withNewID({.type = ProgressEventType::nextTaskSelected, .planID = planID, .createdAt = now}));
    }

    for (Run& run : snapshot_.runs) {
      if (run.planID != planID || !run.handoff || run.handoff->reason != EndingReason::review) continue;
      if (accepted && leavesTodoOpen(*run.handoff, *plan)) continue;
      run.handoff->resolvedAt = now;
    }

    appendEvent(ProgressEvent::withNewID({.type = ProgressEventType::humanDecision,
                                          .planID = planID,
                                          .todoID = todoID,
                                          .message = statement,
                                          .evidence = {statement},
                                          .createdAt = now}));
    persist();
  });
}

}  // namespace marlowick
