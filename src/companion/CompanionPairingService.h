#pragma once

// What the outside menu-bar app needs to pair phones with this computer's
// relay workspace. CompanionPublisher is its one implementation; each
// operation is the publisher's own of the same name.

#include <string>
#include <vector>

#include "companion/CompanionPublisherStatus.h"
#include "wire/CompanionDeviceModels.h"

namespace marlowick {

class CompanionPairingService {
 public:
  virtual ~CompanionPairingService() = default;

  virtual CompanionPublisherStatus status() = 0;
  virtual std::vector<wire::CompanionPendingDevice> pendingDevices() = 0;
  virtual wire::CompanionDeviceApproveResponse approveDevice(const std::string& deviceID) = 0;
  virtual void revokeDevice(const std::string& deviceID) = 0;
};

}  // namespace marlowick
