#pragma once

#include "cli/Options.h"
#include "core/store/QuorinStore.h"

namespace marlowick::MarlowickCLI {

// The helper program that holds the companion commands, installed beside
// `marlowick`: only it links the companion's network, secret-store and image
// libraries, so that no other command pays for loading them.
inline constexpr const char* kCompanionProgram = "marlowick-companion";

// Runs one invocation: the help for no arguments, migration before any store
// is opened, the companion commands in their helper program, else opens the
// store and runs the command named by element 0. Every failure is thrown;
// the caller writes the error line.
void run(const Arguments& arguments);

// The one store of the process, at the path the environment names, opened at
// the first call as that call asks. It is never closed: the process ends after
// its one command, and freeing a large snapshot string by string would only
// delay that.
QuorinStore& openStore(QuorinStore::Opening opening = QuorinStore::Opening::decoded);

// The process entry's body: dispatch, check that the result reached standard
// output, and turn the outcome into the error line and exit status 0 or 1.
using Dispatcher = void (*)(const Arguments&);
int main(int argc, char** argv, Dispatcher dispatch = run);

}  // namespace marlowick::MarlowickCLI
