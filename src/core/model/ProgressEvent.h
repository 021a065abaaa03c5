#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/Vocabulary.h"
#include "platform/Timestamp.h"

namespace marlowick {

// The types of event the store writes. A store file may hold others: they
// are kept as read.
namespace ProgressEventType {
inline constexpr char runStarted[] = "run_started";
inline constexpr char todoUpdated[] = "todo_updated";
inline constexpr char activity[] = "activity";
inline constexpr char nextTaskSelected[] = "next_task_selected";
inline constexpr char askResolved[] = "ask_resolved";
inline constexpr char ownerChanged[] = "owner_changed";
inline constexpr char humanDecision[] = "human_decision";
inline constexpr char gitHubConnected[] = "github_connected";
inline constexpr char gitHubDisconnected[] = "github_disconnected";
inline constexpr char gitHubChecklistRefreshed[] = "github_checklist_refreshed";
inline constexpr char observedCompletion[] = "observed_completion";
inline constexpr char sessionActivity[] = "session_activity";
inline constexpr char planArchived[] = "plan_archived";
inline constexpr char planUnarchived[] = "plan_unarchived";
// "run_" and the status the run ended with: "run_completed", "run_failed"...
std::string runEnded(RunStatus status);
}  // namespace ProgressEventType

// One entry of the store's event log, and of its GitHub outbox.
struct ProgressEvent {
  std::string id{};
  std::string type{};  // a ProgressEventType
  std::string planID{};
  std::optional<std::string> runID{};
  std::optional<std::string> todoID{};
  std::optional<std::string> message{};
  std::vector<std::string> evidence{};
  Timestamp createdAt{};
  // Lower-case hex SHA-256 of a task update's request; only on that update's own event.
  std::optional<std::string> requestSignature{};

  // `event` as a new entry of the log, under a fresh ID.
  static ProgressEvent withNewID(ProgressEvent event);

  bool operator==(const ProgressEvent&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("type", type);
    f("planID", planID);
    f("runID", runID);
    f("todoID", todoID);
    f("message", message);
    f("evidence", evidence);
    f("createdAt", createdAt);
    f("requestSignature", requestSignature);
  }
};

}  // namespace marlowick
