#pragma once

#include "cli/Options.h"

namespace marlowick {
class QuorinStore;
}

// The `companion` command group. It is built into the helper program
// marlowick-companion, never into marlowick itself, because the publisher it
// drives links libraries that every other command would pay to load.
namespace marlowick::MarlowickCLI {

// The helper's dispatcher: `marlowick companion ...` arrives with the same
// arguments, "companion" first. Opens the store, then runs the group.
void runCompanionCommand(const Arguments& arguments);

// The group on the arguments after "companion" and the opened store.
void runCompanion(const Arguments& arguments, QuorinStore& store);

}  // namespace marlowick::MarlowickCLI
