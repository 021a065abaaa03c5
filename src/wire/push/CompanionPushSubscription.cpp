/*
 * Supplies the wire spelling of each push enum and checks subscription keys and responses. The
 * request is a variant, so it has its own flat JSON form: a "transport" tag written beside the
 * chosen alternative's fields in one object. Decoding reverses this. It reads "transport" first
 * and picks the allowed key set from it. It then reads and checks only the fields of that
 * alternative before storing it.
 */
#include "wire/push/CompanionPushSubscription.h"

#include "wire/CompanionPattern.h"
#include "wire/push/CompanionPushPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionPushTransport>> enumNames(CompanionPushTransport) {
  static constexpr EnumName<CompanionPushTransport> kNames[] = {{CompanionPushTransport::webpush, "webpush"},
                                                                {CompanionPushTransport::apns, "apns"}};
  return kNames;
}

std::span<const EnumName<CompanionApnsEnvironment>> enumNames(CompanionApnsEnvironment) {
  static constexpr EnumName<CompanionApnsEnvironment> kNames[] = {{CompanionApnsEnvironment::sandbox, "sandbox"},
                                                                  {CompanionApnsEnvironment::production, "production"}};
  return kNames;
}

// The status has a single spelling, "active", so any other value is unknown to the decoder.
std::span<const EnumName<CompanionPushSubscriptionStatus>> enumNames(CompanionPushSubscriptionStatus) {
  static constexpr EnumName<CompanionPushSubscriptionStatus> kNames[] = {
      {CompanionPushSubscriptionStatus::active, "active"}};
  return kNames;
}

void CompanionPushSubscriptionKeys::check(const CompanionDecoder& d) const {
  d.require(p256dh, CompanionPushPattern::p256dh, "keys.p256dh");
  d.requireUnquoted(auth, CompanionPushPattern::auth, "keys.auth");
}

CompanionPushTransport CompanionPushSubscriptionRequest::transport() const {
  // The variant has exactly two alternatives, so anything not webpush is apns. A
  // default-constructed request holds an empty webpush subscription, the variant's first
  // alternative.
  return std::holds_alternative<CompanionWebPushSubscription>(payload_) ? CompanionPushTransport::webpush
                                                                        : CompanionPushTransport::apns;
}

const std::optional<Timestamp>& CompanionPushSubscriptionRequest::expirationTime() const {
  // The returned reference points into payload_, so it stays valid only while this request lives
  // and its payload is not replaced.
  return std::visit(
      [](const auto& subscription) -> const std::optional<Timestamp>& { return subscription.expirationTime; },
      payload_);
}

void CompanionPushSubscriptionRequest::encodeJson(json::JsonWriter& w) const {
  w.beginObject();
  w.key("transport");
  w.string(toString(transport()));
  // The alternative's fields follow "transport" in the same object, giving the flat shape that
  // decodeJson expects.
  std::visit([&w](const auto& subscription) { writeFields(w, subscription); }, payload_);
  w.endObject();
}

void CompanionPushSubscriptionRequest::decodeJson(json::Decoder& d, json::Node v,
                                                  CompanionPushSubscriptionRequest& into) {
  CompanionDecoder request(d, v);
  // This starting value is what stands if read does not assign it.
  CompanionPushTransport transport = CompanionPushTransport::webpush;
  request.read("transport", transport);
  if (transport == CompanionPushTransport::webpush) {
    // The allowed keys are webpush's field names plus "transport", so an apns key such as
    // deviceToken in a webpush request is refused.
    request.rejectUnknownKeys(taggedRecordKeys<CompanionWebPushSubscription>("transport"));
    CompanionWebPushSubscription webpush;
    request.read("endpoint", webpush.endpoint);
    // The length bounds, 12 to 2000, are checked before the endpoint safety check.
    request.requireLength(webpush.endpoint, CompanionWebPushSubscription::endpointMinLength,
                          CompanionWebPushSubscription::endpointMaxLength, "endpoint");
    request.require(CompanionPushPattern::isSafeEndpoint(webpush.endpoint),
                    "endpoint is not a safe absolute https capability URL");
    request.read("keys", webpush.keys);
    request.read("expirationTime", webpush.expirationTime);
    // Assigning the alternative selects the variant through the matching converting constructor.
    into = std::move(webpush);
  } else {
    request.rejectUnknownKeys(taggedRecordKeys<CompanionApnsSubscription>("transport"));
    CompanionApnsSubscription apns;
    request.read("deviceToken", apns.deviceToken);
    // The token pattern is checked here at decode, since the apns variant has no check of its own.
    request.require(apns.deviceToken, CompanionPushPattern::deviceToken, "deviceToken");
    request.read("environment", apns.environment);
    request.read("expirationTime", apns.expirationTime);
    into = std::move(apns);
  }
}

void CompanionPushSubscriptionResponse::check(const CompanionDecoder& d) const {
  // Environment may be absent even for apns, but present only for apns. A webpush response
  // carrying "sandbox" fails.
  d.require(!environment || transport == CompanionPushTransport::apns,
            "environment is only valid for an apns subscription");
  d.require(subscriptionID, CompanionPushPattern::subscriptionID, "subscriptionID");
  d.require(deviceID, CompanionPattern::deviceID, "deviceID");
  // At most 20 replaced IDs are allowed, each matching the subscription ID pattern. An empty list
  // passes.
  d.requireIDList(replacedSubscriptionIDs, maxReplacedSubscriptionIDs, CompanionPushPattern::subscriptionID,
                  "replacedSubscriptionIDs");
}

}  // namespace marlowick::wire
