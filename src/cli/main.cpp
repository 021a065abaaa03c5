/*
 * The entry point of marlowick, handing its arguments to MarlowickCLI::main with no extra
 * dispatcher.
 */
#include "cli/Cli.h"

int main(int argc, char** argv) { return marlowick::MarlowickCLI::main(argc, argv); }
