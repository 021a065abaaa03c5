#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Timestamp.h"

namespace marlowick {

// One entry of the store's event log, and of its GitHub outbox.
struct ProgressEvent {
  std::string id{};
  std::string type{};  // "run_started", "todo_updated", "next_task_selected", ...
  std::string planID{};
  std::optional<std::string> runID{};
  std::optional<std::string> todoID{};
  std::optional<std::string> message{};
  std::vector<std::string> evidence{};
  Timestamp createdAt{};
  // Lower-case hex SHA-256 of a task update's request; only on that update's own event.
  std::optional<std::string> requestSignature{};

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
