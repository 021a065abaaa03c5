#pragma once

#include <string_view>

namespace marlowick::CompanionLog {

// The system log (syslog), under the subsystem "com.orvendale.marlowick" with
// the category "companion". Never standard error: the programs' streams
// carry their results.
void error(std::string_view message);

}  // namespace marlowick::CompanionLog
