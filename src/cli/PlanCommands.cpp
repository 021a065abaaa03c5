/*
 * Plan commands read a plan request or an option, call QuorinStore and print the result as JSON.
 * The listing and the snapshot stream straight into a JsonWriter in the CLI style and add the
 * trailing newline themselves, which matches what printJSON writes.
 */
#include <string>
#include <vector>

#include "cli/CLIError.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/PlanInput.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"

namespace marlowick::MarlowickCLI::Commands {

void registerPlan(const Arguments& arguments, QuorinStore& store) {
  auto input = readInput<PlanInput>(arguments);
  // A missing id in the input gets a fresh UUID before the plan is built.
  printJSON(store.registerPlan(input.plan(input.id.value_or(crypto::newUUID()))));
}

void registerLocalPlan(const Arguments& arguments, QuorinStore& store) {
  auto input = readInput<LocalPlanInput>(arguments);
  printJSON(store.registerLocal(input));
}

void listLocalPlans(const Arguments& arguments, QuorinStore& store) {
  bool includeArchived = flag("--include-archived", arguments);
  // The array of plans as printJSON writes it, without copying the plans.
  json::JsonWriter writer(json::JsonStyle::cli());
  writer.beginArray();
  store.forEachPlan([&](const Plan& plan) {
    // GitHub plans are never listed here; archived local plans are listed only with
    // --include-archived.
    if (!plan.isGitHub() && (includeArchived || !plan.isArchived())) json::encode(writer, plan);
    return true;
  });
  writer.endArray();
  std::string text = writer.take();
  text.push_back('\n');
  writeStandardOutput(text);
}

void getPlan(const Arguments& arguments, QuorinStore& store) {
  std::optional<std::string> planID = value("--plan-id", arguments);
  if (!planID) throw CLIError::usage("get-plan requires --plan-id");
  std::optional<Plan> found;
  store.forEachPlan([&](const Plan& plan) {
    // A local plan has no issue, so no number selects it.
    std::optional<std::int64_t> issueNumber = plan.issueNumber();
    // --plan-id 42 matches a plan whose id is 42 or whose issue number is 42; the callback returns
    // false once a match is held.
    if (plan.id == *planID || (issueNumber && std::to_string(*issueNumber) == *planID)) found = plan;
    return !found;
  });
  if (!found) throw StoreError::notFound("plan " + *planID);
  printJSON(*found);
}

void snapshot(const Arguments&, QuorinStore& store) {
  // As printJSON writes the snapshot, without holding one.
  json::JsonWriter writer(json::JsonStyle::cli());
  store.encodeSorted(writer);
  std::string text = writer.take();
  text.push_back('\n');
  writeStandardOutput(text);
}

}  // namespace marlowick::MarlowickCLI::Commands
