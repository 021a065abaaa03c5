#include "platform/Log.h"

#include <syslog.h>

#include <mutex>

#include "platform/Unicode.h"

namespace marlowick::platform {

namespace {

void openOnce() {
  static std::once_flag opened;
  // No LOG_CONS or LOG_PERROR: without a log daemon the message is dropped
  // rather than written where the user reads a command's output.
  std::call_once(opened, [] { ::openlog(Log::subsystem.data(), LOG_PID, LOG_USER); });
}

}  // namespace

std::string Log::line(std::string_view message) const {
  std::string text = category_;
  // A message may quote text chosen by others, whose control characters must
  // not reach the terminal of whoever reads the log.
  text.append(": ").append(unicode::escapingControlCharacters(message));
  return text;
}

void Log::error(std::string_view message) const {
  openOnce();
  // A "%" in a plan ID must stay text, never a format directive.
  ::syslog(LOG_ERR, "%s", line(message).c_str());
}

}  // namespace marlowick::platform
