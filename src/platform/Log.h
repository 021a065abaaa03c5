#pragma once

#include <string>
#include <string_view>

namespace marlowick::platform {

// The system log (syslog), under the ident "com.orvendale.marlowick" with the
// category leading each message. Never written to standard error, whose only
// users are the command line's error and warning lines.
class Log {
 public:
  static constexpr std::string_view subsystem = "com.orvendale.marlowick";

  explicit Log(std::string category) : category_(std::move(category)) {}

  const std::string& category() const { return category_; }

  // The message as it reaches the log: "<category>: <message>", with control
  // characters in the message escaped.
  std::string line(std::string_view message) const;
  void error(std::string_view message) const;

 private:
  std::string category_;
};

}  // namespace marlowick::platform
