#pragma once

#include <stdexcept>
#include <string>

namespace marlowick {

// The command-line program's own refusal: a missing or bad option, an unknown
// command. Its description is the message itself, with no prefix.
class CLIError : public std::runtime_error {
 public:
  static CLIError usage(const std::string& message) { return CLIError(message); }

 private:
  explicit CLIError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace marlowick
