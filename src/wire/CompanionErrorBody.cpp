/*
 * Gives each relay error code its wire name and checks a decoded error body: expectedSequence must
 * be present exactly when the code is sequenceGap and then be at least 1, and a message may hold
 * at most messageMaxLength.
 */
#include "wire/CompanionErrorBody.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionErrorCode>> enumNames(CompanionErrorCode) {
  // One entry per enumerator, in enum order; keep it in step with the enum and
  // kAllCompanionErrorCodes when codes change.
  static constexpr EnumName<CompanionErrorCode> kNames[] = {
      {CompanionErrorCode::sequenceGap, "sequence_gap"},
      {CompanionErrorCode::staleRevision, "stale_revision"},
      {CompanionErrorCode::unsupportedSchemaVersion, "unsupported_schema_version"},
      {CompanionErrorCode::invalidRequest, "invalid_request"},
      {CompanionErrorCode::unauthorized, "unauthorized"},
      {CompanionErrorCode::revoked, "revoked"},
      {CompanionErrorCode::publisherRevoked, "publisher_revoked"},
      {CompanionErrorCode::notFound, "not_found"},
      {CompanionErrorCode::conflict, "conflict"},
      {CompanionErrorCode::expired, "expired"},
      {CompanionErrorCode::rateLimited, "rate_limited"},
      {CompanionErrorCode::csrfRejected, "csrf_rejected"},
      {CompanionErrorCode::reverificationRequired, "reverification_required"},
      {CompanionErrorCode::internalError, "internal_error"},
  };
  return kNames;
}

void CompanionErrorBody::check(const CompanionDecoder& d) const {
  // The rule holds both ways: staleRevision with an expectedSequence of 3 is refused, and so is
  // sequenceGap without one.
  d.require(expectedSequence.has_value() == (error == CompanionErrorCode::sequenceGap),
            "expectedSequence is required for sequence_gap and forbidden otherwise");
  if (expectedSequence) d.require(*expectedSequence >= 1, "expectedSequence must be >= 1");
  if (message) d.requireLength(*message, 0, messageMaxLength, "message");
}

}  // namespace marlowick::wire
