#pragma once

// The pairing tokens the outside menu-bar app shows as a QR code.
// CompanionPublisher is its one implementation; each operation is the
// publisher's own of the same name.

#include "wire/CompanionPairingToken.h"

namespace marlowick {

class CompanionPairingTokenService {
 public:
  virtual ~CompanionPairingTokenService() = default;

  virtual wire::CompanionPairingTokenResponse mintPairingToken() = 0;
  virtual wire::CompanionPairingTokenInvalidateResponse invalidatePairingTokens() = 0;
};

}  // namespace marlowick
