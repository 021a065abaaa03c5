#pragma once

#include <stdexcept>
#include <string>

namespace marlowick {

// A refusal of the store, worded for the agent or person who asked.
// what() is the full description: "Not found: " or "Conflict: " + message.
class StoreError : public std::runtime_error {
 public:
  enum class Kind { notFound, conflict };

  static StoreError notFound(std::string message) { return StoreError(Kind::notFound, std::move(message)); }
  static StoreError conflict(std::string message) { return StoreError(Kind::conflict, std::move(message)); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  StoreError(Kind kind, std::string message)
      : std::runtime_error((kind == Kind::notFound ? "Not found: " : "Conflict: ") + message),
        kind_(kind),
        message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace marlowick
