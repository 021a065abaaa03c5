#pragma once

#include "cli/Options.h"

namespace marlowick::MarlowickCLI {

// Runs one invocation: the help for no arguments, migration before any store
// is opened, else opens the store and runs the command named by element 0.
// Every failure is thrown; the caller writes the error line.
void run(const Arguments& arguments);

// The process entry's body: run, check that the result reached standard
// output, and turn the outcome into the error line and exit status 0 or 1.
int main(int argc, char** argv);

}  // namespace marlowick::MarlowickCLI
