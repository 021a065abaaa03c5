/*
 * Declares the delivery record with its state and reason enums. Its check in the source file ties
 * reason and the accepted and observed timestamps to the state, and bounds attempts and
 * providerStatus.
 */
#pragma once

// The relay's record of one push notification sent to one device. A snapshot:
// it enforces each state's invariants, not the order of states.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"
#include "wire/push/CompanionNotificationPreferences.h"
#include "wire/push/CompanionPushSubscription.h"

namespace marlowick::wire {

enum class CompanionDeliveryState { queued, accepted, retired, failed };
std::span<const EnumName<CompanionDeliveryState>> enumNames(CompanionDeliveryState);

enum class CompanionDeliveryReason { gone, rateLimited, providerError, expired };
std::span<const EnumName<CompanionDeliveryReason>> enumNames(CompanionDeliveryReason);

struct CompanionNotificationDelivery {
  // Upper bound on attempts; check also accepts this value itself.
  static constexpr std::int64_t maxAttempts = 100;

  std::string deliveryID{};
  std::string jobID{};
  std::string deviceID{};
  // Optional; when set, it must match the subscriptionID pattern.
  std::optional<std::string> subscriptionID{};
  CompanionPushTransport transport = CompanionPushTransport::webpush;
  CompanionNotificationPreview preview = CompanionNotificationPreview::generic;
  CompanionDeliveryState state = CompanionDeliveryState::queued;
  std::optional<CompanionDeliveryReason> reason{};  // exactly once retired or failed
  std::int64_t attempts = 0;
  Timestamp createdAt{};
  // Both acceptedAt and observedAt must be null while queued; check sets no rule for retiredAt.
  std::optional<Timestamp> acceptedAt{};
  std::optional<Timestamp> observedAt{};
  std::optional<Timestamp> retiredAt{};
  std::optional<std::int64_t> providerStatus{};  // the push service's HTTP status

  bool operator==(const CompanionNotificationDelivery&) const = default;

  // Every member is listed here with a plain f, so the key set matches the member list one to one.
  template <class Fields>
  void fields(Fields& f) {
    f("deliveryID", deliveryID);
    f("jobID", jobID);
    f("deviceID", deviceID);
    f("subscriptionID", subscriptionID);
    f("transport", transport);
    f("preview", preview);
    f("state", state);
    f("reason", reason);
    f("attempts", attempts);
    f("createdAt", createdAt);
    f("acceptedAt", acceptedAt);
    f("observedAt", observedAt);
    f("retiredAt", retiredAt);
    f("providerStatus", providerStatus);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationDelivery& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
