#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/Vocabulary.h"

namespace marlowick {

// What a task update asks for, as far as its idempotency is concerned: every
// argument except the event ID.
struct TaskUpdateRequest {
  std::string runID{};
  std::optional<std::string> todoID{};
  std::optional<TodoStatus> status{};
  std::optional<std::string> message{};
  std::vector<std::string> evidence{};
  std::optional<std::string> nextTodoID{};
  std::optional<std::int64_t> expectedTodoRevision{};
  std::optional<std::int64_t> expectedPlanRevision{};
  std::optional<Ask> ask{};  // already validated

  bool operator==(const TaskUpdateRequest&) const = default;
};

namespace RequestSignature {

// The compact JSON object that is hashed: sorted keys, slashes escaped,
// absent values as explicit nulls, the ask (only when present) nested as the
// JSON text of its own sorted form.
std::string text(const TaskUpdateRequest& request);

// 64 lower-case hex digits: SHA-256 of text(request).
std::string of(const TaskUpdateRequest& request);

}  // namespace RequestSignature
}  // namespace marlowick
