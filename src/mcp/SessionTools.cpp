/*
 * Each run builds a short-lived SessionWatcher on the store, makes one call and returns its
 * rendered answer or confirmation().
 */
#include "mcp/SessionTools.h"

#include "core/sessions/SessionWatcher.h"

namespace marlowick::MarlowickMCP {

using boost::json::object;
using boost::json::value;

value WatchSession::run(QuorinStore& store) const {
  // The link's answer goes out through render.
  return render(SessionWatcher(store).link(runID, sourcePath, format));
}

value UnwatchSession::run(QuorinStore& store) const {
  SessionWatcher(store).unlink(runID);
  return confirmation();
}

value WatchStatus::run(QuorinStore& store) const {
  return object{{"watches", render(SessionWatcher(store).reports())}};
}

}  // namespace marlowick::MarlowickMCP
