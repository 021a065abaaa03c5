/*
 * Gives wire spellings for delivery states and reasons, and checks a decoded delivery: its IDs
 * against the push and device patterns, its counters against their ranges, and its reason and
 * timestamps against its state.
 */
#include "wire/push/CompanionNotificationDelivery.h"

#include "wire/CompanionPattern.h"
#include "wire/push/CompanionPushPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionDeliveryState>> enumNames(CompanionDeliveryState) {
  static constexpr EnumName<CompanionDeliveryState> kNames[] = {
      {CompanionDeliveryState::queued, "queued"},
      {CompanionDeliveryState::accepted, "accepted"},
      {CompanionDeliveryState::retired, "retired"},
      {CompanionDeliveryState::failed, "failed"},
  };
  return kNames;
}

std::span<const EnumName<CompanionDeliveryReason>> enumNames(CompanionDeliveryReason) {
  static constexpr EnumName<CompanionDeliveryReason> kNames[] = {
      {CompanionDeliveryReason::gone, "gone"},
      {CompanionDeliveryReason::rateLimited, "rate_limited"},
      {CompanionDeliveryReason::providerError, "provider_error"},
      {CompanionDeliveryReason::expired, "expired"},
  };
  return kNames;
}

void CompanionNotificationDelivery::check(const CompanionDecoder& d) const {
  d.require(deliveryID, CompanionPushPattern::deliveryID, "deliveryID");
  d.require(jobID, CompanionPushPattern::jobID, "jobID");
  d.require(deviceID, CompanionPattern::deviceID, "deviceID");
  if (subscriptionID) d.require(*subscriptionID, CompanionPushPattern::subscriptionID, "subscriptionID");
  // Both bounds are inclusive: 0 and 100 pass, while 101 fails.
  d.require(attempts >= 0 && attempts <= maxAttempts, "attempts must be 0...100");
  if (providerStatus) {
    // Covers the three-digit HTTP range, so 99 and 600 fail.
    d.require(*providerStatus >= 100 && *providerStatus <= 599, "providerStatus must be a valid HTTP status");
  }
  // Only retired and failed count as ended: a failed delivery with reason rateLimited passes,
  // while an accepted delivery that carries any reason fails, and so does a retired one without a
  // reason.
  bool ended = state == CompanionDeliveryState::retired || state == CompanionDeliveryState::failed;
  d.require(reason.has_value() == ended, "reason is required for retired/failed and forbidden otherwise");
  // Only queued forbids these timestamps; the other states may carry either one, both, or neither.
  if (state == CompanionDeliveryState::queued) {
    d.require(!acceptedAt, "acceptedAt must be null while queued");
    d.require(!observedAt, "observedAt must be null while queued");
  }
}

}  // namespace marlowick::wire
