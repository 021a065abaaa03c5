#include "cli/companion/CompanionCommands.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "cli/CLIError.h"
#include "cli/Cli.h"
#include "cli/HelpText.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI {

namespace {

struct Subcommand {
  std::string_view word;
  std::string_view requiredOption;  // empty: none
  std::string_view missingMessage;
};

constexpr std::array kSubcommands = {
    Subcommand{"status", {}, {}},
    Subcommand{"enable", "--relay", "companion enable requires --relay <url>"},
    Subcommand{"disable", {}, {}},
    Subcommand{"share", {}, {}},
    Subcommand{"unshare", {}, {}},
    Subcommand{"evidence", {}, {}},
    Subcommand{"publish-once", {}, {}},
    Subcommand{"resume", {}, {}},
    Subcommand{"pending-devices", {}, {}},
    Subcommand{"approve", "--device-id", "companion approve requires --device-id"},
    Subcommand{"revoke", "--device-id", "companion revoke requires --device-id"},
    Subcommand{"sign-in", "--email", "companion sign-in requires --email"},
    Subcommand{"verify", "--code", "companion verify requires --code"},
    Subcommand{"sign-out", {}, {}},
    Subcommand{"create-workspace", {}, {}},
};

CLIError usage() { return CLIError::usage(std::string(companionUsage())); }

// The refusals that need no publisher, in the group's order of checks.
void checkArguments(const Subcommand& subcommand, const Arguments& arguments) {
  if (subcommand.word == "share" || subcommand.word == "unshare") {
    throw CLIError::usage(
        "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired");
  }
  if (!subcommand.requiredOption.empty() && !value(subcommand.requiredOption, arguments)) {
    throw CLIError::usage(std::string(subcommand.missingMessage));
  }
  if (subcommand.word == "evidence") {
    if (!value("--plan-id", arguments)) throw CLIError::usage("companion evidence requires --plan-id");
    if (arguments.back() != "on" && arguments.back() != "off") {
      throw CLIError::usage("companion evidence --plan-id <id> on|off");
    }
  }
}

}  // namespace

void runCompanionCommand(const Arguments& arguments) {
  QuorinStore& store = openStore();
  if (arguments.empty() || arguments[0] != "companion") {
    throw CLIError::usage("unknown command " + (arguments.empty() ? std::string() : arguments[0]));
  }
  runCompanion(Arguments(arguments.begin() + 1, arguments.end()), store);
}

void runCompanion(const Arguments& arguments, [[maybe_unused]] QuorinStore& store) {
  if (arguments.empty()) throw usage();
  auto subcommand = std::ranges::find(kSubcommands, arguments[0], &Subcommand::word);
  if (subcommand == kSubcommands.end()) throw usage();
  checkArguments(*subcommand, arguments);
  throw CLIError::usage("companion " + arguments[0] +
                        " needs the companion publisher, which this build does not include");
}

}  // namespace marlowick::MarlowickCLI
