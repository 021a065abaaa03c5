#pragma once

// A phone registers its push channel with the relay: a Web Push subscription
// (an https endpoint and its two keys) or an Apple push device token. The
// relay answers with the subscription it stored.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

enum class CompanionPushTransport { webpush, apns };
std::span<const EnumName<CompanionPushTransport>> enumNames(CompanionPushTransport);

enum class CompanionApnsEnvironment { sandbox, production };
std::span<const EnumName<CompanionApnsEnvironment>> enumNames(CompanionApnsEnvironment);

enum class CompanionPushSubscriptionStatus { active };
std::span<const EnumName<CompanionPushSubscriptionStatus>> enumNames(CompanionPushSubscriptionStatus);

// Base64url, padding optional. `auth` is the subscription's secret: a refusal
// names its pattern but never its value.
struct CompanionPushSubscriptionKeys {
  std::string p256dh{};
  std::string auth{};

  bool operator==(const CompanionPushSubscriptionKeys&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("p256dh", p256dh);
    f("auth", auth);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPushSubscriptionKeys& into) {
    decodeRecord(d, v, into);
  }
};

// The variants carry no JSON form of their own: the request writes and reads
// them beside its "transport".
struct CompanionWebPushSubscription {
  static constexpr std::int64_t endpointMinLength = 12;
  static constexpr std::int64_t endpointMaxLength = 2000;

  std::string endpoint{};
  CompanionPushSubscriptionKeys keys{};
  std::optional<Timestamp> expirationTime{};  // carried, never compared with the clock

  bool operator==(const CompanionWebPushSubscription&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("endpoint", endpoint);
    f("keys", keys);
    f("expirationTime", expirationTime);
  }
};

struct CompanionApnsSubscription {
  std::string deviceToken{};  // 32 to 100 bytes in hexadecimal
  CompanionApnsEnvironment environment = CompanionApnsEnvironment::production;
  std::optional<Timestamp> expirationTime{};

  bool operator==(const CompanionApnsSubscription&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("deviceToken", deviceToken);
    f("environment", environment);
    f("expirationTime", expirationTime);
  }
};

class CompanionPushSubscriptionRequest {
 public:
  using Payload = std::variant<CompanionWebPushSubscription, CompanionApnsSubscription>;

  CompanionPushSubscriptionRequest() = default;
  CompanionPushSubscriptionRequest(CompanionWebPushSubscription webpush) : payload_(std::move(webpush)) {}
  CompanionPushSubscriptionRequest(CompanionApnsSubscription apns) : payload_(std::move(apns)) {}

  bool operator==(const CompanionPushSubscriptionRequest&) const = default;

  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  CompanionPushTransport transport() const;
  const std::optional<Timestamp>& expirationTime() const;

  void encodeJson(json::JsonWriter& w) const;
  // "transport" is read before the key check, since the allowed keys depend on it.
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPushSubscriptionRequest& into);

 private:
  Payload payload_;
};

struct CompanionPushSubscriptionResponse {
  static constexpr std::size_t maxReplacedSubscriptionIDs = 20;

  std::string subscriptionID{};
  std::string deviceID{};
  CompanionPushTransport transport = CompanionPushTransport::webpush;
  std::optional<CompanionApnsEnvironment> environment{};  // only for apns, and even then optional
  CompanionPushSubscriptionStatus status = CompanionPushSubscriptionStatus::active;
  Timestamp createdAt{};
  std::vector<std::string> replacedSubscriptionIDs{};  // the earlier subscriptions this one superseded

  bool operator==(const CompanionPushSubscriptionResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("subscriptionID", subscriptionID);
    f("deviceID", deviceID);
    f("transport", transport);
    f("environment", environment);
    f("status", status);
    f("createdAt", createdAt);
    f("replacedSubscriptionIDs", replacedSubscriptionIDs);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPushSubscriptionResponse& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
