/*
 * Command handlers that link a run to a session file, unlink it, report linked sessions, or poll
 * once. Each handler builds a fresh SessionWatcher over the store it is given and prints the
 * watcher's result.
 */
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI::Commands {

void watchSession(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  std::optional<std::string> source = value("--source", arguments);
  // `format` is empty here unless readEnum gives a value. The check below then refuses with the
  // usage text.
  std::optional<SessionFormat> format = readEnum<SessionFormat>(value("--format", arguments));
  if (!runID || !source || !format) {
    throw CLIError::usage("watch-session requires --run-id, --source /absolute/session.jsonl, --format codex|claude");
  }
  // The watcher checks and resolves the path itself.
  printJSON(SessionWatcher(store).link(*runID, *source, *format));
}

void unwatchSession(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> runID = value("--run-id", arguments);
  if (!runID) throw CLIError::usage("unwatch-session requires --run-id");
  // "unlinked" is printed only after unlink returns. If unlink throws, nothing is printed.
  SessionWatcher(store).unlink(*runID);
  printLine("unlinked");
}

void watchStatus(const Arguments&, QuorinStore& store) { printJSON(SessionWatcher(store).reports()); }

void watchOnce(const Arguments&, QuorinStore& store) { printJSON(SessionWatcher(store).poll()); }

}  // namespace marlowick::MarlowickCLI::Commands
