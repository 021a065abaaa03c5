#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "wire/CompanionErrorBody.h"

namespace marlowick {

// The error of every relay call. Its description starts with one of four
// fixed prefixes: "Relay unreachable: ", "Relay returned ", "Relay response
// could not be read: " or "Companion sync is not configured: ".
class CompanionRelayError : public std::runtime_error {
 public:
  enum class Kind { transport, http, malformedResponse, misconfigured };

  // The exchange failed before an answer arrived.
  static CompanionRelayError transport(std::string message);
  // The relay answered outside 200...299. The body stays as the relay sent
  // it; the description shows its message only as `shownMessage`, the form
  // fit to reach a person, and leaves it out when that is absent.
  static CompanionRelayError http(std::int64_t status, std::optional<double> retryAfter,
                                  std::optional<wire::CompanionErrorBody> body,
                                  std::optional<std::string> shownMessage);
  // The answer cannot be used.
  static CompanionRelayError malformedResponse(std::string message);
  // The request cannot be built from the configuration or arguments.
  static CompanionRelayError misconfigured(std::string message);

  Kind kind() const { return kind_; }
  // The message of every case but http.
  const std::string& message() const { return message_; }
  std::int64_t status() const { return status_; }
  const std::optional<wire::CompanionErrorBody>& body() const { return body_; }

  std::optional<wire::CompanionErrorCode> errorCode() const;
  bool isRetryable() const;
  std::optional<double> retryAfter() const { return retryAfter_; }

 private:
  CompanionRelayError(Kind kind, std::string description, std::string message, std::int64_t status,
                      std::optional<double> retryAfter, std::optional<wire::CompanionErrorBody> body)
      : std::runtime_error(std::move(description)),
        kind_(kind),
        message_(std::move(message)),
        status_(status),
        retryAfter_(retryAfter),
        body_(std::move(body)) {}

  Kind kind_;
  std::string message_;
  std::int64_t status_ = 0;
  std::optional<double> retryAfter_;
  std::optional<wire::CompanionErrorBody> body_;
};

}  // namespace marlowick
