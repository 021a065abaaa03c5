#include "companion/CompanionLog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace marlowick::CompanionLog {

void error(std::string_view message) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("com.orvendale.marlowick", LOG_PID, LOG_USER); });
  std::string line = "[companion] " + std::string(message);
  ::syslog(LOG_ERR, "%s", line.c_str());
}

}  // namespace marlowick::CompanionLog
