/*
 * Upkeep commands delete, archive and unarchive a plan by --plan-id, prune old data and migrate
 * the store file. Each prints the store's result as JSON, except migration, which prints one line.
 */
#include <filesystem>
#include <string>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/deletion/PlanDeletion.h"
#include "core/store/QuorinStore.h"
#include "core/store/StoreMigration.h"

namespace marlowick::MarlowickCLI::Commands {

namespace {

// The command name only shapes the usage message.
std::string requirePlanID(const Arguments& arguments, const std::string& command) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  if (!planID) throw CLIError::usage(command + " requires --plan-id");
  return *planID;
}

}  // namespace

void deletePlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = requirePlanID(arguments, "delete-plan");
  printJSON(PlanDeletion::deletePlan(planID, flag("--force", arguments), store));
}

void archivePlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = requirePlanID(arguments, "archive-plan");
  printJSON(store.archivePlan(planID, timestamp::now()));
}

void unarchivePlan(const Arguments& arguments, QuorinStore& store) {
  std::string planID = requirePlanID(arguments, "unarchive-plan");
  printJSON(store.unarchivePlan(planID));
}

void prune(const Arguments& arguments, QuorinStore& store) {
  // pruneAgeLimit gives the limit in seconds, 86400 by default, and --dry-run is passed on as a
  // flag.
  printJSON(store.prune(pruneAgeLimit(arguments), flag("--dry-run", arguments), timestamp::now()));
}

void migrateStore(const Arguments& arguments) {
  namespace fs = std::filesystem;
  std::optional<std::string> source = value("--source", arguments);
  std::optional<std::string> destination = value("--destination", arguments);
  // A given --source is made absolute, while the default legacy location is used as QuorinStore
  // returns it.
  fs::path legacyURL = source ? fs::absolute(*source) : QuorinStore::legacyURL();
  // The destination is made absolute in both cases, so the printed path is always absolute.
  fs::path destinationURL = fs::absolute(destination ? fs::path(*destination) : QuorinStore::defaultURL());
  StoreMigration::migrate(legacyURL, destinationURL);
  printLine("Migrated to " + destinationURL.string() +
            ". Reconnect agents and launch the updated app. The original is backed up.");
}

}  // namespace marlowick::MarlowickCLI::Commands
