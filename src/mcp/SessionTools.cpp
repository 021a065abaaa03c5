#include "mcp/SessionTools.h"

#include "core/sessions/SessionWatcher.h"
#include "mcp/ToolArguments.h"

namespace marlowick::MarlowickMCP {

namespace {

using boost::json::object;
using boost::json::value;

value watchSession(const Arguments& arguments, QuorinStore& store) {
  SessionFormat format = enumeration<SessionFormat>("format", arguments);
  SessionWatcher watcher(store);
  std::string runID = string("runID", arguments);
  std::string sourcePath = string("sourcePath", arguments);
  return render(watcher.link(runID, sourcePath, format));
}

value unwatchSession(const Arguments& arguments, QuorinStore& store) {
  SessionWatcher watcher(store);
  watcher.unlink(string("runID", arguments));
  return confirmation();
}

value watchStatus(const Arguments&, QuorinStore& store) {
  return object{{"watches", render(SessionWatcher(store).reports())}};
}

constexpr ToolEntry kTools[] = {
    {"watch_session", watchSession},
    {"unwatch_session", unwatchSession},
    {"watch_status", watchStatus},
};

}  // namespace

std::span<const ToolEntry> sessionTools() { return kTools; }

}  // namespace marlowick::MarlowickMCP
