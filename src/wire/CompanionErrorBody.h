/*
 * Declares the codes a relay request can fail with, their wire names, a list of all of them, and
 * the error body the relay sends. The body's fields template names its JSON keys for the shared
 * encodeRecord and decodeRecord helpers. Its check adds the rules between fields that their types
 * cannot express.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Enum.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

enum class CompanionErrorCode {
  sequenceGap,
  staleRevision,
  unsupportedSchemaVersion,
  invalidRequest,
  unauthorized,
  revoked,
  publisherRevoked,
  notFound,
  conflict,
  expired,
  rateLimited,
  csrfRejected,
  reverificationRequired,
  internalError,
};
// The unnamed argument only selects this overload for the enum type.
std::span<const EnumName<CompanionErrorCode>> enumNames(CompanionErrorCode);

// Same members in the same order as the enum; a new code must be added here as well.
inline constexpr std::array kAllCompanionErrorCodes = {
    CompanionErrorCode::sequenceGap,
    CompanionErrorCode::staleRevision,
    CompanionErrorCode::unsupportedSchemaVersion,
    CompanionErrorCode::invalidRequest,
    CompanionErrorCode::unauthorized,
    CompanionErrorCode::revoked,
    CompanionErrorCode::publisherRevoked,
    CompanionErrorCode::notFound,
    CompanionErrorCode::conflict,
    CompanionErrorCode::expired,
    CompanionErrorCode::rateLimited,
    CompanionErrorCode::csrfRejected,
    CompanionErrorCode::reverificationRequired,
    CompanionErrorCode::internalError,
};

// The body of a failed relay request, on any endpoint.
struct CompanionErrorBody {
  // Upper bound that check passes to requireLength for message.
  static constexpr std::int64_t messageMaxLength = 500;

  CompanionErrorCode error = CompanionErrorCode::internalError;
  std::optional<std::int64_t> expectedSequence{};  // exactly with sequenceGap: what the relay expects next
  std::optional<std::string> message{};

  bool operator==(const CompanionErrorBody&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("error", error);
    f("expectedSequence", expectedSequence);
    f("message", message);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionErrorBody& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
