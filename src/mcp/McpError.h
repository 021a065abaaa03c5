#pragma once

#include <stdexcept>
#include <string>

namespace marlowick {

// The server's own refusals. Neither names the argument that failed.
class McpError : public std::runtime_error {
 public:
  static McpError methodNotFound(const std::string& name) { return McpError("Method not found: " + name); }
  static McpError invalidParams() { return McpError("Invalid params"); }

 private:
  explicit McpError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace marlowick
