/*
 * Checks decoded pairing-token responses: the mint response's three strings must fully match their
 * patterns, and the invalidate response's count must not be negative.
 */
#include "wire/CompanionPairingToken.h"

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

void CompanionPairingTokenResponse::check(const CompanionDecoder& d) const {
  d.requireUnquoted(tokenID, tokenIDPattern, "tokenID");
  d.requireUnquoted(token, tokenPattern, "token");
  d.requireUnquoted(workspaceID, CompanionPattern::workspaceID, "workspaceID");
}

void CompanionPairingTokenInvalidateResponse::check(const CompanionDecoder& d) const {
  d.require(invalidated >= 0, "invalidated must not be negative");
}

}  // namespace marlowick::wire
