#include <algorithm>
#include <limits>
#include <vector>

#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// A worker is the plan, session and agent ID taken together; two runs that both lack an agent ID
// match, because empty optionals compare equal.
bool sameWorker(const Run& run, const std::string& planID, const std::string& sessionID,
                const std::optional<std::string>& agentID) {
  return run.planID == planID && run.sessionID == sessionID && run.agentID == agentID;
}

// Pairs each ending status with the reasons it may carry; active pairs with none, so it can never
// pass this check.
bool allowed(RunStatus status, EndingReason reason) {
  switch (status) {
    case RunStatus::finished:
      return reason == EndingReason::completed || reason == EndingReason::review;
    case RunStatus::waitingForUser:
      return reason == EndingReason::decision;
    case RunStatus::paused:
      return reason == EndingReason::paused || reason == EndingReason::blocked;
    case RunStatus::interrupted:
      return reason == EndingReason::interrupted;
    case RunStatus::failed:
      return reason == EndingReason::failed;
    case RunStatus::active:
      return false;
  }
  // Reached only for a status value outside the listed enumerators.
  return false;
}

EndingReason defaultReason(RunStatus status, bool humanWorkOpen) {
  switch (status) {
    case RunStatus::finished:
      return humanWorkOpen ? EndingReason::review : EndingReason::completed;
    case RunStatus::waitingForUser:
      return EndingReason::decision;
    case RunStatus::paused:
      return EndingReason::paused;
    case RunStatus::interrupted:
      return EndingReason::interrupted;
    case RunStatus::failed:
    case RunStatus::active:  // refused before a reason is needed
      return EndingReason::failed;
  }
  return EndingReason::failed;
}

// The reasons that put something in front of the person: they may carry an
// ask and need a summary to act on.
bool asksThePerson(EndingReason reason) {
  return reason == EndingReason::decision || reason == EndingReason::review || reason == EndingReason::blocked;
}

// Comma-separated text for error and event messages, e.g. {t1, t2} gives "t1, t2"; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) {
    if (!text.empty()) text += ", ";
    text += id;
  }
  return text;
}

}  // namespace

// The check compares against max minus by, so the sum is never formed when it would wrap; e.g.
// revision max-1 raised by 1 gives max, while revision max raised by 1 is a conflict.
std::int64_t QuorinStore::raisedRevision(std::int64_t revision, const std::string& entity, std::int64_t by) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (revision > kMax - by) {
    throw StoreError::conflict(entity + " revision cannot be raised beyond " + std::to_string(kMax));
  }
  return revision + by;
}

Run QuorinStore::startRun(const StartRunRequest& request) {
  const auto& planID = request.planID;
  const auto& agent = request.agent;
  const auto& sessionID = request.sessionID;
  const auto& repositoryPath = request.repositoryPath;
  const auto& agentID = request.agentID;
  const auto& parentRunID = request.parentRunID;
  const auto& resumesRunID = request.resumesRunID;
  return transaction([&] {
    // The plan must exist before reuse or creation is considered.
    if (std::none_of(snapshot_.plans.begin(), snapshot_.plans.end(),
                     [&](const Plan& plan) { return plan.id == planID; })) {
      throw StoreError::notFound("plan " + planID);
    }
    // Idempotent start: an active run for the same worker is returned as is, with no new event and
    // no persist, and any resumesRunID in the request is then ignored.
    for (const Run& run : snapshot_.runs) {
      if (run.status == RunStatus::active && sameWorker(run, planID, sessionID, agentID)) return run;
    }

    Timestamp now = timestamp::now();
    Run run(crypto::newUUID(), planID, agent, sessionID, repositoryPath, RunStatus::active, now, std::nullopt, now,
            std::nullopt, std::nullopt, agentID, parentRunID);
    if (resumesRunID) {
      auto resumed = std::find_if(snapshot_.runs.begin(), snapshot_.runs.end(), [&](const Run& candidate) {
        // A resume target must be a run on the same plan that is not active; any ended status
        // qualifies.
        return candidate.id == *resumesRunID && candidate.planID == planID && candidate.status != RunStatus::active;
      });
      if (resumed == snapshot_.runs.end()) throw StoreError::conflict("resume requires an ended run on this plan");
      run.resumesRunID = resumesRunID;
      // The resumed run's handoff, if it has one, is marked resolved at the new run's start time.
      if (resumed->handoff) resumed->handoff->resolvedAt = now;
    }
    // Starting again answers the worker's own open questions.
    for (Run& earlier : snapshot_.runs) {
      if (sameWorker(earlier, planID, sessionID, agentID) && earlier.handoff && earlier.handoff->openAsk()) {
        earlier.handoff->resolvedAt = now;
      }
    }
    // The run is in the snapshot before its runStarted event is appended, and persist follows both
    // changes.
    snapshot_.runs.push_back(run);
    appendEvent(ProgressEvent::withNewID(
        {.type = ProgressEventType::runStarted, .planID = planID, .runID = run.id, .createdAt = now}));
    persist();
    return run;
  });
}

void QuorinStore::finishRun(const FinishRunRequest& request) {
  const auto& runID = request.runID;
  const auto& status = request.status;
  const auto& message = request.message;
  const auto& reason = request.reason;
  const auto& givenAsk = request.ask;
  transaction([&] {
    // Refused before the run is even looked up, since a finish must end the run.
    if (status == RunStatus::active) throw StoreError::conflict("finish cannot leave a run active");
    std::optional<Ask> ask;
    // From here on the ask is its validated form, and that form is what is compared and stored.
    if (givenAsk) ask = givenAsk->validated();

    auto run = std::find_if(snapshot_.runs.begin(), snapshot_.runs.end(),
                            [&](const Run& candidate) { return candidate.id == runID; });
    if (run == snapshot_.runs.end()) throw StoreError::notFound("run " + runID);
    auto plan = std::find_if(snapshot_.plans.begin(), snapshot_.plans.end(),
                             [&](const Plan& candidate) { return candidate.id == run->planID; });
    if (plan == snapshot_.plans.end()) throw StoreError::notFound(run->planID);
    const Plan before = *plan;

    std::vector<const Todo*> unresolved;
    for (const Todo& todo : before.todos) {
      if (!todo.isResolved()) unresolved.push_back(&todo);
    }
    bool humanWorkOpen = std::any_of(unresolved.begin(), unresolved.end(),
                                     [](const Todo* todo) { return todo->owner == TaskOwner::human; });

    EndingReason ending = reason.value_or(defaultReason(status, humanWorkOpen));
    if (!allowed(status, ending)) throw StoreError::conflict("ending reason does not match run status");
    // Only waitingForUser demands an ask; other statuses may carry one only when their reason is
    // listed in asksThePerson.
    if (status == RunStatus::waitingForUser && !ask) {
      throw StoreError::conflict(
          "waiting for the person requires an ask: one sentence saying what you need from them, with kind decide, "
          "check or unblock");
    }
    if (ask && !asksThePerson(ending)) {
      throw StoreError::conflict("an ask belongs on a decision, review or blocked handoff");
    }
    // Trimmed message, falling back to the ask's text, so a decision that gives only an ask still
    // has a summary.
    std::string summary = message ? unicode::trim(*message) : std::string();
    if (summary.empty() && ask) summary = ask->text;

    // Idempotent finish: an ended run with a handoff treats an identical repeat (status, reason,
    // summary and ask) as a no-op, and any other outcome is a conflict. The computed summary is
    // compared, so messages that differ only in surrounding whitespace match.
    if (run->handoff && run->status != RunStatus::active) {
      const Handoff& stored = *run->handoff;
      if (run->status == status && stored.reason == ending && stored.summary == summary && stored.ask == ask) return;
      throw StoreError::conflict("run already ended with a different outcome");
    }
    // An ended run without a handoff cannot be finished at all.
    if (run->status != RunStatus::active) throw StoreError::conflict("run already ended; start a new run");

    if (status == RunStatus::finished) {
      std::vector<std::string> agentWork;
      for (const Todo* todo : unresolved) {
        if (todo->owner == TaskOwner::agent && (!todo->assignedRunID || *todo->assignedRunID == runID)) {
          agentWork.push_back(todo->id);
        }
      }
      if (!agentWork.empty()) {
        throw StoreError::conflict("agent work remains: " + joined(agentWork) +
                                   "; report a pause, blocker or decision instead");
      }
      if (ending == EndingReason::review && !humanWorkOpen) {
        throw StoreError::conflict("review handoff requires a human-owned task");
      }
      if (ending == EndingReason::completed && humanWorkOpen) {
        throw StoreError::conflict("human review remains; finish with reason review and an actionable summary");
      }
    }
    // Decision, review and blocked endings need a non-empty summary, which after the fallback
    // above means a non-blank message or an ask.
    if (asksThePerson(ending) && summary.empty()) throw StoreError::conflict("handoff requires an actionable summary");

    Timestamp now = timestamp::now();
    std::vector<std::string> unresolvedIDs;
    for (const Todo* todo : unresolved) unresolvedIDs.push_back(todo->id);

    run->status = status;
    run->endedAt = now;
    run->lastActivityAt = now;
    run->currentTodoID.reset();
    // The unresolved IDs come from the copy taken before this finish.
    run->handoff = Handoff{ending, summary, unresolvedIDs, std::nullopt, ask};

    for (Todo& todo : plan->todos) {
      if (ending == EndingReason::review && todo.owner == TaskOwner::human && todo.status == TodoStatus::blocked) {
        todo.revision = raisedRevision(todo.revision, "todo " + todo.id);
        todo.status = TodoStatus::pending;
        todo.blockerReason.reset();
        todo.ask.reset();
      }
    }
    for (Todo& todo : plan->todos) {
      if (todo.assignedRunID == runID) {
        todo.revision = raisedRevision(todo.revision, "todo " + todo.id);
        todo.assignedRunID.reset();
      }
    }

    // The selection goes with the run that held it, or with the last active
    // run of the plan when nobody held it.
    if (const Todo* next = before.nextTodo()) {
      // This run's status was already changed above, so only other runs of the plan can count as
      // active here.
      bool planStillActive = std::any_of(snapshot_.runs.begin(), snapshot_.runs.end(), [&](const Run& other) {
        return other.planID == before.id && other.status == RunStatus::active;
      });
      if (next->assignedRunID == runID || (!next->assignedRunID && !planStillActive)) {
        plan->nextTodoID.reset();
        appendEvent(ProgressEvent::withNewID(
            {.type = ProgressEventType::nextTaskSelected, .planID = before.id, .runID = runID, .createdAt = now}));
      }
    }
    plan->revision = raisedRevision(plan->revision, "plan");

    ProgressEvent ended = ProgressEvent::withNewID(
        {.type = ProgressEventType::runEnded(status), .planID = before.id, .runID = runID, .createdAt = now});
    std::string text = summary;
    if (!unresolvedIDs.empty()) {
      if (!text.empty()) text += " \u2014 ";
      text += "unresolved todos: " + joined(unresolvedIDs);
    }
    ended.message = std::move(text);
    appendEvent(std::move(ended));
    persist();
  });
}

// Related means either run is the other's parent, or both have the same parent; grandparents do
// not count, and an unknown ID gives false. The same ID passed twice counts only when that run has
// a parent.
bool QuorinStore::runsShareFamily(const std::string& a, const std::string& b) const {
  // Linear search over the snapshot; the first run with the ID wins.
  auto find = [&](const std::string& id) -> const Run* {
    for (const Run& run : snapshot_.runs) {
      if (run.id == id) return &run;
    }
    return nullptr;
  };
  const Run* first = find(a);
  const Run* second = find(b);
  if (!first || !second) return false;
  return first->parentRunID == b || second->parentRunID == a ||
         (first->parentRunID && second->parentRunID && *first->parentRunID == *second->parentRunID);
}

}  // namespace marlowick
