/*
 * Builds the four kinds of relay error, each with its fixed description prefix, and sorts them
 * into retryable or not. Only http errors keep a status, a retry delay and a body. The other kinds
 * carry status 0 and keep their message, while an http error keeps an empty message.
 */
#include "companion/CompanionRelayError.h"

namespace marlowick {

using wire::CompanionErrorCode;

CompanionRelayError CompanionRelayError::transport(std::string message) {
  return CompanionRelayError(Kind::transport, "Relay unreachable: " + message, message, 0, std::nullopt, std::nullopt);
}

CompanionRelayError CompanionRelayError::http(std::int64_t status, std::optional<double> retryAfter,
                                              std::optional<wire::CompanionErrorBody> body,
                                              std::optional<std::string> shownMessage) {
  std::string description;
  if (!body) {
    description = "Relay returned HTTP " + std::to_string(status);
  } else if (body->error != CompanionErrorCode::csrfRejected) {
    // For a body other than csrf_rejected, the description names only the error code, never the
    // relay's message.
    description = "Relay returned " + std::to_string(status) + " " + std::string(toString(body->error));
  } else {
    description = "Relay returned " + std::to_string(status) + " csrf_rejected";
    // The quoted message is added only when the body had one and the caller supplied its shown
    // form. For example, a 403 without shownMessage reads "Relay returned 403 csrf_rejected. This
    // Mac's sign-in session…".
    if (body->message && shownMessage) description += " (" + *shownMessage + ")";
    description +=
        ". This Mac's sign-in session is missing or expired — run"
        " `marlowick companion sign-in --email <address>` and"
        " `marlowick companion verify --code <code>` again, then retry.";
  }
  return CompanionRelayError(Kind::http, std::move(description), {}, status, retryAfter, std::move(body));
}

CompanionRelayError CompanionRelayError::malformedResponse(std::string message) {
  return CompanionRelayError(Kind::malformedResponse, "Relay response could not be read: " + message, message, 0,
                             std::nullopt, std::nullopt);
}

CompanionRelayError CompanionRelayError::misconfigured(std::string message) {
  return CompanionRelayError(Kind::misconfigured, "Companion sync is not configured: " + message, message, 0,
                             std::nullopt, std::nullopt);
}

std::optional<CompanionErrorCode> CompanionRelayError::errorCode() const {
  // Non-http kinds never have a code. An http error whose body could not be read has none either.
  if (kind_ != Kind::http || !body_) return std::nullopt;
  return body_->error;
}

bool CompanionRelayError::isRetryable() const {
  switch (kind_) {
    case Kind::transport:
    case Kind::malformedResponse:
      return true;
    case Kind::http:
      // 429 and every 5xx status are retryable. 400, 404 and any status from 600 up are not.
      return status_ == 429 || (status_ >= 500 && status_ <= 599);
    case Kind::misconfigured:
      return false;
  }
  // Reached only for a Kind value outside the four enumerators.
  return false;
}

}  // namespace marlowick
