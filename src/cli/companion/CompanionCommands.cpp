/*
 * The `companion` command group. runCompanionCommand opens the store, drops the leading
 * "companion" and hands the rest to runCompanion. runCompanion finds the subcommand in
 * kSubcommands and applies checkArguments' refusals. Only then does it build a CompanionPublisher
 * over the store with a keychain credential store and call the subcommand's run. Because every
 * option a handler dereferences is checked before that point, most handlers call the publisher,
 * print JSON on standard output, and then report plans that cannot be published as warnings on
 * standard error.
 */
#include "cli/companion/CompanionCommands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "cli/CLIError.h"
#include "cli/Cli.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/companion/CompanionCLIOutput.h"
#include "companion/CompanionKeychainCredentialStore.h"
#include "companion/CompanionPublisher.h"
#include "companion/CompanionURLSessionRelayClient.h"
#include "core/store/QuorinStore.h"
#include "platform/Unicode.h"

namespace marlowick::MarlowickCLI {

namespace {

using Run = void (*)(const Arguments&, CompanionPublisher&);

// One row of the dispatch table: the word it matches, the option it cannot run without, and the
// text of its refusal.
struct Subcommand {
  std::string_view word;
  std::string_view requiredOption;  // empty: none
  // Without the required option, or for a subcommand with no run (retired),
  // the refusal.
  std::string_view refusal;
  // Null for retired words. checkArguments refuses those words first, so runCompanion never calls
  // a null run.
  Run run;
};

// One warning line per active plan that cannot be published, in one write.
// Plan IDs and reasons quote agent-chosen text, shown with its control
// characters escaped so that it cannot drive the terminal.
void warn(const std::vector<CompanionSkippedPlan>& skipped) {
  // With no skipped plans, nothing is written to standard error.
  if (skipped.empty()) return;
  std::string text;
  for (const CompanionSkippedPlan& plan : skipped) {
    text.append("warning: ").append(unicode::escapingControlCharacters(plan.sentence())).push_back('\n');
  }
  // All warning lines go out in a single write, after the JSON on standard output.
  writeStandardError(text);
}

void printStatus(CompanionPublisher& publisher) {
  CompanionPublisherStatus status = publisher.status();
  printJSON(status);
  warn(status.skippedPlans);
}

void status(const Arguments&, CompanionPublisher& publisher) { printStatus(publisher); }

void enable(const Arguments& arguments, CompanionPublisher& publisher) {
  // enable's row requires --relay, so checkArguments has already refused a call without it.
  std::string relay = *value("--relay", arguments);
  // Only to refuse an address the relay client could never use; the
  // settings keep the address as typed.
  CompanionURLSessionRelayClient check(relay);
  // The enabled flag and the relay address change in one settings update.
  publisher.settingsStoreUpdate([&](CompanionPublisherSettings& settings) {
    settings.enabled = true;
    settings.relayBaseURL = relay;
  });
  printStatus(publisher);
}

void disable(const Arguments&, CompanionPublisher& publisher) {
  publisher.settingsStoreUpdate([](CompanionPublisherSettings& settings) { settings.enabled = false; });
  printStatus(publisher);
}

void evidence(const Arguments& arguments, CompanionPublisher& publisher) {
  // checkArguments requires --plan-id for evidence and limits the last argument to "on" or "off".
  std::string planID = *value("--plan-id", arguments);
  // For example, `evidence --plan-id p1 off` gives false here, and `... on` gives true.
  bool on = arguments.back() == "on";
  publisher.settingsStoreUpdate(
      [&](CompanionPublisherSettings& settings) { settings.setEvidenceSummaries(on, planID); });
  printStatus(publisher);
}

void publishOnce(const Arguments&, CompanionPublisher& publisher) {
  CompanionPublishReport report = publisher.publishOnce();
  printJSON(report);
  warn(report.skippedPlans);
}

void resume(const Arguments&, CompanionPublisher& publisher) {
  publisher.resume();
  printStatus(publisher);
}

void pendingDevices(const Arguments&, CompanionPublisher& publisher) { printJSON(publisher.pendingDevices()); }

void approve(const Arguments& arguments, CompanionPublisher& publisher) {
  // approve's row requires --device-id, so the option is present.
  printJSON(publisher.approveDevice(*value("--device-id", arguments)));
}

void revoke(const Arguments& arguments, CompanionPublisher& publisher) {
  publisher.revokeDevice(*value("--device-id", arguments));
  printLine("revoked");
}

void signIn(const Arguments& arguments, CompanionPublisher& publisher) {
  printJSON(CompanionCLIOutput::signInStarted(publisher.startSignIn(*value("--email", arguments))));
}

void verify(const Arguments& arguments, CompanionPublisher& publisher) {
  // --code is required by the table. --challenge-id is optional and passed as the optional itself,
  // present or not.
  auto verified = publisher.verifySignIn(*value("--code", arguments), value("--challenge-id", arguments));
  printJSON(CompanionCLIOutput::signedIn(verified));
}

void signOut(const Arguments&, CompanionPublisher& publisher) {
  publisher.signOut();
  printLine("signed out");
}

// The computer's name as the system reports it, else "Mac".
std::string computerName() {
  // The buffer is zeroed and gethostname is given one byte less than its size, so the last byte
  // stays NUL even if the name is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  // A failed call or an empty name both fall back to "Mac".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Mac";
  return name;
}

void createWorkspace(const Arguments& arguments, CompanionPublisher& publisher) {
  // value_or takes its fallback as an argument, so computerName() runs even when --name is given.
  std::string name = value("--name", arguments).value_or(computerName());
  auto created = publisher.createWorkspace(name, flag("--replace-publisher", arguments));
  printJSON(CompanionCLIOutput::workspaceCreated(created));
}

constexpr std::string_view kRetired =
    "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired";

// The table is searched by word with the first match taken. The requiredOption and refusal fields
// cover one option only, so evidence's two checks live in checkArguments.
constexpr std::array kSubcommands = {
    Subcommand{"status", {}, {}, status},
    Subcommand{"enable", "--relay", "companion enable requires --relay <url>", enable},
    Subcommand{"disable", {}, {}, disable},
    Subcommand{"share", {}, kRetired, nullptr},
    Subcommand{"unshare", {}, kRetired, nullptr},
    Subcommand{"evidence", {}, {}, evidence},
    Subcommand{"publish-once", {}, {}, publishOnce},
    Subcommand{"resume", {}, {}, resume},
    Subcommand{"pending-devices", {}, {}, pendingDevices},
    Subcommand{"approve", "--device-id", "companion approve requires --device-id", approve},
    Subcommand{"revoke", "--device-id", "companion revoke requires --device-id", revoke},
    Subcommand{"sign-in", "--email", "companion sign-in requires --email", signIn},
    Subcommand{"verify", "--code", "companion verify requires --code", verify},
    Subcommand{"sign-out", {}, {}, signOut},
    Subcommand{"create-workspace", {}, {}, createWorkspace},
};

// The full companion usage listing, thrown for an empty or unknown subcommand.
CLIError usage() { return CLIError::usageListing(std::string(companionUsage())); }

// The refusals that come before any publisher call.
void checkArguments(const Subcommand& subcommand, const Arguments& arguments) {
  // A retired row refuses with kRetired. A row whose required option is absent refuses with its
  // own text; for example, `approve` without --device-id gives "companion approve requires
  // --device-id".
  if (!subcommand.run || (!subcommand.requiredOption.empty() && !value(subcommand.requiredOption, arguments))) {
    throw CLIError::usage(std::string(subcommand.refusal));
  }
  // evidence needs both --plan-id and a trailing on|off word, so it is checked here, in that
  // order.
  if (subcommand.word == "evidence") {
    if (!value("--plan-id", arguments)) throw CLIError::usage("companion evidence requires --plan-id");
    if (arguments.back() != "on" && arguments.back() != "off") {
      throw CLIError::usage("companion evidence --plan-id <id> on|off");
    }
  }
}

}  // namespace

void runCompanionCommand(const Arguments& arguments) {
  // The store opens before the first word is checked, so a store failure is reported even for an
  // unknown command.
  QuorinStore& store = openStore();
  // The helper receives the same arguments as marlowick, so "companion" must be first.
  if (arguments.empty() || arguments[0] != "companion") {
    throw CLIError::usage("unknown command " + (arguments.empty() ? std::string() : arguments[0]));
  }
  // Only the words after "companion" go to the group.
  runCompanion(Arguments(arguments.begin() + 1, arguments.end()), store);
}

void runCompanion(const Arguments& arguments, QuorinStore& store) {
  if (arguments.empty()) throw usage();
  auto subcommand = std::ranges::find(kSubcommands, arguments[0], &Subcommand::word);
  if (subcommand == kSubcommands.end()) throw usage();
  // All refusals happen before the publisher is constructed.
  checkArguments(*subcommand, arguments);
  // Names the files beside the store, which fails where the store's path
  // leads nowhere; touches no file, secret or network until a subcommand asks.
  CompanionPublisher publisher(store, std::make_shared<CompanionKeychainCredentialStore>());
  subcommand->run(arguments, publisher);
}

}  // namespace marlowick::MarlowickCLI
