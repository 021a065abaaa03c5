#include "core/store/RequestSignature.h"

#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick::RequestSignature {

namespace {

// Compact, sorted keys, "/" escaped; no dates occur.
json::JsonStyle signatureStyle() {
  return {json::Layout::compact, json::KeyOrder::sorted, true, json::DateForm::iso8601};
}

void optionalString(json::JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void optionalInteger(json::JsonWriter& w, std::optional<std::int64_t> value) {
  if (value) {
    w.integer(*value);
  } else {
    w.null();
  }
}

}  // namespace

std::string text(const TaskUpdateRequest& request) {
  json::JsonWriter w(signatureStyle());
  w.beginObject();
  if (request.ask) {
    w.key("ask");
    w.string(json::encode(*request.ask, signatureStyle()));
  }
  w.key("evidence");
  json::encode(w, request.evidence);
  w.key("message");
  optionalString(w, request.message);
  w.key("next");
  optionalString(w, request.nextTodoID);
  w.key("planRevision");
  optionalInteger(w, request.expectedPlanRevision);
  w.key("run");
  w.string(request.runID);
  w.key("status");
  optionalString(w, request.status ? std::optional<std::string>(std::string(toString(*request.status))) : std::nullopt);
  w.key("todo");
  optionalString(w, request.todoID);
  w.key("todoRevision");
  optionalInteger(w, request.expectedTodoRevision);
  w.endObject();
  return w.take();
}

std::string of(const TaskUpdateRequest& request) { return crypto::sha256Hex(text(request)); }

}  // namespace marlowick::RequestSignature
