/*
 * Names the event type for a run's end from its status, and copies an event under a fresh UUID.
 */
#include "core/model/ProgressEvent.h"

#include "platform/Crypto.h"

namespace marlowick {

std::string ProgressEventType::runEnded(RunStatus status) { return "run_" + std::string(toString(status)); }

ProgressEvent ProgressEvent::withNewID(ProgressEvent event) {
  event.id = crypto::newUUID();
  return event;
}

}  // namespace marlowick
