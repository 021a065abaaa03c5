// marlowick-companion: the companion commands of marlowick, which runs this
// program for them with its own arguments, streams and error line.
#include "cli/Cli.h"
#include "cli/companion/CompanionCommands.h"

int main(int argc, char** argv) {
  return marlowick::MarlowickCLI::main(argc, argv, marlowick::MarlowickCLI::runCompanionCommand);
}
