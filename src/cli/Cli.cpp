#include "cli/Cli.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "core/store/QuorinStore.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"

namespace marlowick::MarlowickCLI {

namespace {

using Command = void (*)(const Arguments&, QuorinStore&);

void help(const Arguments&, QuorinStore&) { printHelp(); }

using Opening = QuorinStore::Opening;

// One entry a name: an initializer_list member would leave a static table
// pointing at a temporary array that Clang does not keep alive.
struct Entry {
  std::string_view name;
  Command command;
  // Commands that read a part of the store, or none of it, only check it.
  Opening opening = Opening::decoded;
};

// Compared in this order; the first name that equals element 0 wins.
const std::array kCommands = {
    Entry{"begin-verification", Commands::beginVerification},
    Entry{"verify-reporting", Commands::verifyReporting},
    Entry{"--help", help, Opening::checked},
    Entry{"help", help, Opening::checked},
    Entry{"register-plan", Commands::registerPlan},
    Entry{"register-local-plan", Commands::registerLocalPlan},
    Entry{"import-issue", Commands::importIssue},
    Entry{"create-issue", Commands::createIssue},
    Entry{"retry-registrations", Commands::retryRegistrations},
    Entry{"get-plan", Commands::getPlan, Opening::checked},
    Entry{"list-local-plans", Commands::listLocalPlans, Opening::checked},
    Entry{"quorin", Commands::quorin},
    Entry{"session-tracking", Commands::sessionTracking},
    Entry{"start-run", Commands::startRun},
    Entry{"update-task", Commands::updateTask},
    Entry{"start-task", Commands::updateTask},
    Entry{"complete-task", Commands::updateTask},
    Entry{"set-next-task", Commands::setNextTask},
    Entry{"activity", Commands::activity},
    Entry{"create-connected-issue", Commands::createConnectedIssue},
    Entry{"connect-github", Commands::connectGitHub},
    Entry{"disconnect-github", Commands::disconnectGitHub},
    Entry{"sync-plan", Commands::syncPlan},
    Entry{"record-sync", Commands::recordSync},
    Entry{"ack-outbox", Commands::ackOutbox},
    Entry{"delete-plan", Commands::deletePlan},
    Entry{"archive-plan", Commands::archivePlan},
    Entry{"unarchive-plan", Commands::unarchivePlan},
    Entry{"prune", Commands::prune},
    Entry{"finish-run", Commands::finishRun},
    Entry{"resolve-ask", Commands::resolveAsk},
    Entry{"set-task-owner", Commands::taskDecision},
    Entry{"human-decision", Commands::taskDecision},
    Entry{"snapshot", Commands::snapshot, Opening::checked},
    Entry{"watch-session", Commands::watchSession},
    Entry{"unwatch-session", Commands::unwatchSession},
    Entry{"watch-status", Commands::watchStatus, Opening::checked},
    Entry{"watch-once", Commands::watchOnce},
};

const Entry* find(std::string_view name) {
  for (const Entry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Becomes the helper beside this very program (never one found on PATH),
// with the same arguments, streams and environment, so its exit status is
// ours. It opens the store itself; returns only by throwing.
[[noreturn]] void runCompanionProgram(const Arguments& arguments) {
  std::filesystem::path helper = std::filesystem::read_symlink("/proc/self/exe").parent_path() / kCompanionProgram;
  std::vector<char*> argv{const_cast<char*>(helper.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(helper.c_str(), argv.data());
  int error = errno;
  openStore();  // its refusal comes first, as for every command
  throw CLIError::usage("cannot run the companion commands: " + helper.string() + ": " + std::strerror(error));
}

}  // namespace

QuorinStore& openStore(QuorinStore::Opening opening) {
  // Reachable through this pointer until the end, so no leak checker objects.
  static QuorinStore* const store = new QuorinStore(std::filesystem::absolute(QuorinStore::defaultURL()), opening);
  return *store;
}

void run(const Arguments& arguments) {
  if (arguments.empty()) {
    printHelp();
    return;
  }
  if (arguments[0] == "migrate-store") {
    Commands::migrateStore(arguments);
    return;
  }
  if (arguments[0] == "companion") runCompanionProgram(arguments);
  const Entry* entry = find(arguments[0]);
  QuorinStore& store = openStore(entry ? entry->opening : Opening::checked);
  if (!entry) throw CLIError::usage("unknown command " + arguments[0]);
  entry->command(arguments, store);
}

int main(int argc, char** argv, Dispatcher dispatch) {
  prepareStandardStreams();
  int status = 1;
  try {
    dispatch(Arguments(argv + std::min(argc, 1), argv + argc));
    finishStandardOutput();
    status = 0;
  } catch (const platform::Subprocess::Interrupted& interrupted) {
    interrupted.endProcess();
  } catch (const CLIError& error) {
    error.isListing() ? writeErrorListing(error.what()) : writeErrorLine(error.what());
  } catch (const std::exception& error) {
    writeErrorLine(error.what());
  } catch (...) {
    writeErrorLine("unknown error");
  }
  // A signal that came while a step that failed held it ends the program
  // now that the failure is reported.
  platform::SignalHold::endByUnreleasedSignal();
  return status;
}

}  // namespace marlowick::MarlowickCLI
