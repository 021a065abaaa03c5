#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/store/QuorinStore.h"

namespace marlowick {
namespace {

// Recorded as the source of every evidence record, whatever `source` the caller passes; that value
// goes into the evidence text and the activity event instead.
constexpr std::string_view kEvidenceSource = "agent-reported via session watcher";

// The store's own QuorinStore::raisedRevision, handed in: the planner is no
// member of the store.
using RaisedRevision = std::int64_t (*)(std::int64_t revision, const std::string& entity, std::int64_t by);

StoreError reusedEventID() { return StoreError::conflict("event ID reused with different or legacy payload"); }

struct AppliedCompletion {
  Todo* todo;
  const ObservedCompletion* completion;
  bool clearsNextTodo;
};

struct NewObservation {
  const SessionObservation* observation;
  std::vector<AppliedCompletion> completions;
};

// Decides, without changing anything, which observations are new and which
// completions apply. A batch whose events could not all be logged under IDs of
// their own is refused here, so that no completion is applied without its
// event and nothing is lost silently.
class BatchPlanner {
 public:
  BatchPlanner(const StoreSnapshot& snapshot, Plan& plan, const std::string& runID, RaisedRevision raisedRevision)
      : plan_(plan),
        runID_(runID),
        raisedRevision_(raisedRevision),
        nextTodoID_(plan.nextTodoID),
        completedNow_(plan.todos.size(), false) {
    for (const ProgressEvent& event : snapshot.events) {
      logIDs_.insert(event.id);
      // Only the log as it stood matters for freshness: a todo that this batch
      // reports on is completed by it and fails the status test first.
      if (event.planID == plan.id && event.todoID) {
        auto [entry, inserted] = latestReport_.try_emplace(*event.todoID, event.createdAt);
        if (!inserted) entry->second = std::max(entry->second, event.createdAt);
      }
    }
  }

  std::vector<NewObservation> plan(const std::vector<SessionObservation>& observations) {
    std::vector<NewObservation> result;
    std::unordered_set<std::string_view> seenObservations;
    for (const SessionObservation& observation : observations) {
      // A repeat inside the batch is as known as one already in the log.
      if (logIDs_.contains(observation.id) || !seenObservations.insert(observation.id).second) continue;
      NewObservation next{&observation, {}};
      for (const ObservedCompletion& completion : observation.completions) {
        if (auto applied = apply(observation, completion)) next.completions.push_back(*applied);
      }
      // Reserved after its completions. Example: once observation "a" has reserved "a:t1", a later
      // observation whose own ID is "a:t1" passes the test above but is refused here, with the
      // whole batch.
      reserve(observation.id);
      result.push_back(std::move(next));
    }
    return result;
  }

 private:
  std::optional<AppliedCompletion> apply(const SessionObservation& observation, const ObservedCompletion& completion) {
    auto found = std::find_if(plan_.todos.begin(), plan_.todos.end(),
                              [&](const Todo& todo) { return todo.id == completion.todoID; });
    if (found == plan_.todos.end()) return std::nullopt;
    std::size_t index = static_cast<std::size_t>(found - plan_.todos.begin());
    if (completedNow_[index] || found->isResolved()) return std::nullopt;
    if (found->owner != TaskOwner::agent) return std::nullopt;
    if (found->assignedRunID && *found->assignedRunID != runID_) return std::nullopt;
    if (auto latest = latestReport_.find(completion.todoID);
        latest != latestReport_.end() && latest->second >= observation.occurredAt) {
      return std::nullopt;
    }

    // Checked now, raised when the batch is applied: a refusal comes before any change.
    raisedRevision_(found->revision, "todo " + found->id, 1);
    // The plan rises once per applied completion, so the nth completion checks a raise by n: the
    // third checks the plan's revision plus 3, which observe reaches by three increments.
    raisedRevision_(plan_.revision, "plan", ++appliedCount_);
    bool clearsNext = nextTodoID_ == completion.todoID;
    if (clearsNext) {
      nextTodoID_.reset();
      reserve(observation.id + ":next");
    }
    reserve(observation.id + ":" + completion.todoID);
    completedNow_[index] = true;
    return AppliedCompletion{&*found, &completion, clearsNext};
  }

  // Each event the batch appends needs an ID that nothing else has.
  void reserve(std::string id) {
    // A clash with the log or with an ID reserved earlier in this batch throws, refusing the whole
    // batch rather than this one event.
    if (logIDs_.contains(id) || !batchIDs_.insert(std::move(id)).second) throw reusedEventID();
  }

  Plan& plan_;
  const std::string& runID_;
  RaisedRevision raisedRevision_;
  std::optional<std::string> nextTodoID_;
  std::vector<bool> completedNow_;
  std::int64_t appliedCount_ = 0;
  std::unordered_set<std::string_view> logIDs_;
  std::unordered_set<std::string> batchIDs_;
  std::unordered_map<std::string_view, Timestamp> latestReport_;
};

}  // namespace

void QuorinStore::observe(const std::string& runID, const std::vector<SessionObservation>& observations,
                          const std::string& source) {
  // With no observations no transaction is opened and nothing is written.
  if (observations.empty()) return;
  transaction([&] {
    auto runIt =
        std::find_if(snapshot_.runs.begin(), snapshot_.runs.end(), [&](const Run& run) { return run.id == runID; });
    if (runIt == snapshot_.runs.end()) throw StoreError::notFound(runID);
    Run& run = *runIt;
    // Observations for a run that is no longer active are dropped without error and without a
    // write.
    if (run.status != RunStatus::active) return;
    auto planIt = std::find_if(snapshot_.plans.begin(), snapshot_.plans.end(),
                               [&](const Plan& plan) { return plan.id == run.planID; });
    if (planIt == snapshot_.plans.end()) throw StoreError::notFound(run.planID);
    Plan& plan = *planIt;

    std::vector<NewObservation> batch =
        BatchPlanner(snapshot_, plan, runID, &QuorinStore::raisedRevision).plan(observations);
    if (batch.empty()) return;

    // The next-task event is stamped with this wall-clock time; completion and activity events
    // carry the observation's own time.
    const Timestamp now = timestamp::now();
    for (const NewObservation& entry : batch) {
      const SessionObservation& observation = *entry.observation;
      for (const AppliedCompletion& applied : entry.completions) {
        Todo& todo = *applied.todo;
        const std::string& todoID = applied.completion->todoID;
        std::string text = "Agent-reported completion via " + source + ": " + applied.completion->evidence;
        todo.status = TodoStatus::completed;
        if (applied.clearsNextTodo) {
          plan.nextTodoID.reset();
          appendEvent({.id = observation.id + ":next",
                       .type = ProgressEventType::nextTaskSelected,
                       .planID = plan.id,
                       .runID = runID,
                       .createdAt = now});
        }
        todo.revision += 1;
        todo.evidence.push_back(text);
        todo.evidenceRecords.push_back(EvidenceRecord{.text = applied.completion->evidence,
                                                      .source = std::string(kEvidenceSource),
                                                      .runID = runID,
                                                      .recordedAt = observation.occurredAt});
        todo.updatedAt = observation.occurredAt;
        todo.assignedRunID.reset();
        plan.revision += 1;
        plan.updatedAt = std::max(plan.updatedAt, observation.occurredAt);
        run.lastTaskUpdateAt = std::max(run.lastTaskUpdateAt.value_or(observation.occurredAt), observation.occurredAt);

        appendEvent({.id = observation.id + ":" + todoID,
                     .type = ProgressEventType::observedCompletion,
                     .planID = plan.id,
                     .runID = runID,
                     .todoID = todoID,
                     .message = text,
                     .evidence = {std::move(text)},
                     .createdAt = observation.occurredAt});
      }
      // Advanced once per observation, after all its completions, and never moved backwards.
      run.lastActivityAt = std::max(run.lastActivityAt, observation.occurredAt);

      // The activity record is logged directly: it is never published.
      snapshot_.events.push_back({.id = observation.id,
                                  .type = ProgressEventType::sessionActivity,
                                  .planID = plan.id,
                                  .runID = runID,
                                  .message = observation.message,
                                  .evidence = {source},
                                  .createdAt = observation.occurredAt});
    }
    // Written once for the whole batch, after every change has been made in memory.
    persist();
  });
}

}  // namespace marlowick
