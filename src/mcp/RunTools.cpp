/*
 * Each run hands its request to one store call. start_run returns the store's answer through
 * render. The others discard any answer and return confirmation(). Task tools copy the request,
 * fix the field the tool stands for, then pass the copy on.
 */
#include "mcp/RunTools.h"

namespace marlowick::MarlowickMCP {

using boost::json::value;

value StartRun::run(QuorinStore& store) const { return render(store.startRun(*this)); }

value TaskUpdate::update(TodoStatus newStatus, QuorinStore& store) const {
  // A copy lets a const member change the status. StartTask and CompleteTask never read a status,
  // so the one set here is the only status the store sees.
  TaskUpdateRequest request = *this;
  request.status = newStatus;
  store.update(request);
  return confirmation();
}

value ReportActivity::run(QuorinStore& store) const {
  store.update(*this);
  return confirmation();
}

// Never idempotent: without an event ID every call is a new request.
value SetNextTask::run(QuorinStore& store) const {
  TaskUpdateRequest request = *this;
  // set_next_task never reads a message, so every selection reaches the store with this same text.
  request.message = "Next task selection";
  store.update(request);
  return confirmation();
}

value FinishRun::run(QuorinStore& store) const {
  store.finishRun(*this);
  return confirmation();
}

value ResolveAsk::run(QuorinStore& store) const {
  store.resolveAsk(planID, runID, todoID);
  return confirmation();
}

value SetTaskOwner::run(QuorinStore& store) const {
  store.setTaskOwner(*this);
  return confirmation();
}

value RecordHumanDecision::run(QuorinStore& store) const {
  store.recordHumanDecision(*this);
  return confirmation();
}

}  // namespace marlowick::MarlowickMCP
