#pragma once

#include <string_view>

namespace marlowick::MarlowickCLI {

// The whole help text, 42 lines each ended by a newline.
std::string_view helpText();

void printHelp();

// The five companion lines that close the help text, joined by newlines,
// without a newline after the last.
std::string_view companionUsage();

}  // namespace marlowick::MarlowickCLI
