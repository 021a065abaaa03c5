#pragma once

#include <string_view>

#include "platform/Log.h"

namespace marlowick::CompanionLog {

// The companion's one logger: the system log with the category "companion",
// made on first use and shared by every caller in the process. Never
// standard error: the programs' streams carry their results.
const platform::Log& logger();

inline void error(std::string_view message) { logger().error(message); }

}  // namespace marlowick::CompanionLog
