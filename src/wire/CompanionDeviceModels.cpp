/*
 * Validates device-pairing records and gives the wire names of the device kind and status enums.
 * The response checks pin the status to the one value each response may carry, so a well-typed but
 * different status is refused as corrupted data.
 */
#include "wire/CompanionDeviceModels.h"

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionDeviceKind>> enumNames(CompanionDeviceKind) {
  static constexpr EnumName<CompanionDeviceKind> kNames[] = {{CompanionDeviceKind::web, "web"},
                                                             {CompanionDeviceKind::ios, "ios"}};
  return kNames;
}

std::span<const EnumName<CompanionDeviceStatus>> enumNames(CompanionDeviceStatus) {
  static constexpr EnumName<CompanionDeviceStatus> kNames[] = {
      {CompanionDeviceStatus::pending, "pending"}, {CompanionDeviceStatus::active, "active"},
      {CompanionDeviceStatus::denied, "denied"},   {CompanionDeviceStatus::expired, "expired"},
      {CompanionDeviceStatus::revoked, "revoked"},
  };
  return kNames;
}

namespace {

// Shared by the pair request and the pending device, so both bound labels the same way, counted in
// Unicode scalars.
constexpr std::int64_t kLabelMaxLength = 64;

}  // namespace

void CompanionDevicePairRequest::check(const CompanionDecoder& d) const {
  d.requireLength(label, 1, kLabelMaxLength, "label");
}

void CompanionDevicePairResponse::check(const CompanionDecoder& d) const {
  d.require(deviceID, CompanionPattern::deviceID, "deviceID");
  // Checked between deviceID and matchPhrase, so a non-pending status is reported before a bad
  // phrase.
  d.require(status == CompanionDeviceStatus::pending, "a new pairing request is always pending");
  d.require(matchPhrase, CompanionPattern::matchPhrase, "matchPhrase");
}

void CompanionPendingDevice::check(const CompanionDecoder& d) const {
  d.require(deviceID, CompanionPattern::deviceID, "deviceID");
  d.requireLength(label, 1, kLabelMaxLength, "label");
  d.require(matchPhrase, CompanionPattern::matchPhrase, "matchPhrase");
  // The requesting address goes through the same e-mail pattern as sign-in, and its value is
  // quoted in any failure message.
  d.require(requestedBy, CompanionPattern::email, "requestedBy");
}

void CompanionDeviceApproveResponse::check(const CompanionDecoder& d) const {
  d.require(status == CompanionDeviceStatus::active, "an approval response is always active");
}

void CompanionDeviceDenyResponse::check(const CompanionDecoder& d) const {
  d.require(status == CompanionDeviceStatus::denied, "a deny response is always denied");
}

}  // namespace marlowick::wire
