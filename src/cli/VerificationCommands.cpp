/*
 * Two command handlers. Each reads its options and refuses with a usage error when any option is
 * absent. It then passes the options and the current time to the store and prints the store's
 * answer as JSON.
 */
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI::Commands {

void beginVerification(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> client = value("--client", arguments);
  // The usage error is thrown before the store is touched, so a missing option starts no
  // verification.
  if (!client) throw CLIError::usage("begin-verification requires --client codex|claude");
  printJSON(store.beginVerification(*client, timestamp::now()));
}

void verifyReporting(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> challengeID = value("--challenge-id", arguments);
  std::optional<std::string> client = value("--client", arguments);
  std::optional<std::string> sessionID = value("--session-id", arguments);
  std::optional<std::string> runID = value("--run-id", arguments);
  // All four IDs are required together. A request with any one of them missing never reaches the
  // store.
  if (!challengeID || !client || !sessionID || !runID) {
    throw CLIError::usage("verify-reporting requires challenge, client, session and run IDs");
  }
  printJSON(store.verifyReporting(
      {.challengeID = *challengeID, .client = *client, .sessionID = *sessionID, .runID = *runID}, timestamp::now()));
}

}  // namespace marlowick::MarlowickCLI::Commands
