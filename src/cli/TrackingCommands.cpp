/*
 * Turns session tracking on and off. Each client and session ID pair has a SessionTracking record
 * that holds the decision and the plan, run and key linked to it. quorin start registers a local
 * plan, starts a run on it and records an accepted decision linking both. quorin off pauses the
 * linked run if it is still active and records a declined decision.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/PlanInput.h"
#include "cli/Results.h"
#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI::Commands {

namespace {

void quorinOff(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> client = value("--client", arguments);
  std::optional<std::string> sessionID = value("--session-id", arguments);
  if (!client || !sessionID) throw CLIError::usage("quorin off requires --client and --session-id");

  // A session with no record yet gets a pending one with nothing linked, so off still leaves a
  // declined record behind.
  SessionTracking tracking = store.sessionTracking(*client, *sessionID)
                                 .value_or(SessionTracking{*client, *sessionID, SessionTrackingDecision::pending,
                                                           std::nullopt, std::nullopt, std::nullopt, timestamp::now()});
  if (tracking.runID) {
    // Only a run that exists in the snapshot and is still active is paused; a finished or unknown
    // run is left alone.
    bool active = store.read([&](const StoreSnapshot& snapshot) {
      auto run = std::find_if(snapshot.runs.begin(), snapshot.runs.end(),
                              [&](const Run& candidate) { return candidate.id == *tracking.runID; });
      return run != snapshot.runs.end() && run->status == RunStatus::active;
    });
    if (active) {
      store.finishRun({.runID = *tracking.runID,
                       .status = RunStatus::paused,
                       .message = "Tracking turned off for this session",
                       .reason = EndingReason::paused});
      // Unlinking runs only after finishRun has returned, so a failed pause leaves the watcher
      // link in place.
      SessionWatcher(store).unlink(*tracking.runID);
    }
  }
  // The linked plan and run IDs stay on the record; only the decision changes.
  tracking.decision = SessionTrackingDecision::declined;
  printJSON(store.setSessionTracking(tracking));
}

void quorinStatus(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> client = value("--client", arguments);
  std::optional<std::string> sessionID = value("--session-id", arguments);
  Status status = store.read([&](const StoreSnapshot& snapshot) {
    Status found{snapshot.trackingSettings, std::nullopt};
    for (const SessionTracking& tracking : snapshot.sessionTracking) {
      // Without both options nothing matches, and the branch below prints only the settings.
      if (client && sessionID && tracking.client == *client && tracking.sessionID == *sessionID) {
        found.session = tracking;
        break;
      }
    }
    return found;
  });
  if (!client || !sessionID) {
    printJSON(status.settings);
    return;
  }
  printJSON(status);
}

void quorinStart(const Arguments& arguments, QuorinStore& store) {
  auto input = readInput<LocalPlanInput>(arguments);
  if (!input.client || !input.sessionID || !input.agent) {
    throw CLIError::usage("quorin start input requires client, sessionID and agent");
  }
  Plan plan = store.registerLocal(input);
  // The run's repository path is the input's workspace path, or the current directory if that is
  // absent.
  Run run = store.startRun({.planID = plan.id,
                            .agent = *input.agent,
                            .sessionID = *input.sessionID,
                            .repositoryPath = input.workspacePath.value_or(std::filesystem::current_path().string())});
  // Written last, after the plan and run exist, so that the record links their new IDs.
  store.setSessionTracking(SessionTracking{*input.client, *input.sessionID, SessionTrackingDecision::accepted, plan.id,
                                           run.id, input.creationRequestKey, timestamp::now()});
  printJSON(Started{std::move(plan), std::move(run)});
}

}  // namespace

void quorin(const Arguments& arguments, QuorinStore& store) {
  // The size check guards arguments[1]; on and start share one handler.
  if (arguments.size() >= 2) {
    const std::string& subcommand = arguments[1];
    if (subcommand == "off") return quorinOff(arguments, store);
    if (subcommand == "status") return quorinStatus(arguments, store);
    if (subcommand == "on" || subcommand == "start") return quorinStart(arguments, store);
  }
  throw CLIError::usage("quorin requires on, off, start or status");
}

void sessionTracking(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> client = value("--client", arguments);
  std::optional<std::string> sessionID = value("--session-id", arguments);
  if (!client || !sessionID) throw CLIError::usage("session-tracking requires --client and --session-id");

  std::optional<SessionTrackingDecision> decision = readEnum<SessionTrackingDecision>(value("--decision", arguments));
  // A missing or unknown --decision only reads the record; a known one replaces it with the option
  // values and the current time.
  if (!decision) {
    printJSON(store.sessionTracking(*client, *sessionID));
    return;
  }
  printJSON(store.setSessionTracking(SessionTracking{*client, *sessionID, *decision, value("--plan-id", arguments),
                                                     value("--run-id", arguments),
                                                     value("--creation-request-key", arguments), timestamp::now()}));
}

}  // namespace marlowick::MarlowickCLI::Commands
