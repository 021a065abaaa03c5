#pragma once

#include <string>

#include "core/store/StoreRequests.h"

namespace marlowick {

namespace RequestSignature {

// The compact JSON object that is hashed: every value of the request but the
// event ID, sorted keys, slashes escaped, absent values as explicit nulls, the ask (only when present) nested as the
// JSON text of its own sorted form.
std::string text(const TaskUpdateRequest& request);

// 64 lower-case hex digits: SHA-256 of text(request).
std::string of(const TaskUpdateRequest& request);

}  // namespace RequestSignature
}  // namespace marlowick
