#include "core/store/RequestSignature.h"

#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick::RequestSignature {

namespace {

// Compact, sorted keys, "/" escaped; no dates occur.
json::JsonStyle signatureStyle() {
  return {json::Layout::compact, json::KeyOrder::sorted, true, json::DateForm::iso8601};
}

// Writes each signed value: an absent one as an explicit null, but the ask
// only when there is one, nested as the text of its own sorted form.
struct SignedValues {
  json::JsonWriter& w;

  void operator()(std::string_view key, const std::optional<Ask>& ask) const {
    if (!ask) return;
    w.key(key);
    w.string(json::encode(*ask, signatureStyle()));
  }
  template <class T>
  void operator()(std::string_view key, const T& value) const {
    w.key(key);
    json::encode(w, value);
  }
};

}  // namespace

std::string text(const TaskUpdateRequest& request) {
  json::JsonWriter w(signatureStyle());
  w.beginObject();
  SignedValues values{w};
  request.signedFields(values);
  w.endObject();
  return w.take();
}

std::string of(const TaskUpdateRequest& request) { return crypto::sha256Hex(text(request)); }

}  // namespace marlowick::RequestSignature
