#pragma once

#include <string_view>

namespace marlowick::MarlowickCLI {

// The whole help text, 42 lines each ended by a newline.
std::string_view helpText();

void printHelp();

}  // namespace marlowick::MarlowickCLI
