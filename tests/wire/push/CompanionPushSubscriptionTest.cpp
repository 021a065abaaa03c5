/*
 * Checks the wire rules for push subscription requests, their keys and the server's response:
 * which endpoint URLs count as safe, which edits to a valid encoded object are refused and with
 * what message, and the exact JSON that encoding writes. The helpers keys(), webpush() and apns()
 * build valid bases. expectRefusals edits each base's JSON per case and compares the outcome text,
 * so a case that breaks two rules at once pins which check runs first. Round-trip tests confirm
 * that decoding an encoded value gives back an equal value.
 */
#include <gtest/gtest.h>

#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"
#include "wire/push/CompanionPushPattern.h"
#include "wire/push/CompanionPushSubscription.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::patternMessage;
using testing::refusal;
using testing::unknownField;

// Expected outcome text for cases that must decode; every other expectation is the exact refusal
// message.
const std::string kDecoded = "decoded";
// One message covers every endpoint safety rule, so a case only shows that some rule refused the
// URL, not which one.
const std::string kUnsafe = "endpoint is not a safe absolute https capability URL";

// Minimal valid keys: an 87-character p256dh and a 22-character auth, the unpadded lengths the
// KeyRefusals cases build on.
CompanionPushSubscriptionKeys keys() { return {.p256dh = std::string(87, 'P'), .auth = std::string(22, 'A')}; }

// A valid web push request; the default endpoint passes both the length range and the safety
// check.
CompanionPushSubscriptionRequest webpush(std::string endpoint = "https://push.example.com/send/abc") {
  return CompanionWebPushSubscription{.endpoint = std::move(endpoint), .keys = keys()};
}

// A valid apns request with a 64-character hex token and no expiration time.
CompanionPushSubscriptionRequest apns() {
  return CompanionApnsSubscription{.deviceToken = std::string(64, 'a'),
                                   .environment = CompanionApnsEnvironment::sandbox};
}

TEST(CompanionPushSubscription, EndpointSafety) {
  struct Case {
    const char* endpoint;
    bool safe;
  };
  // Each case pairs an endpoint with whether isSafeEndpoint must accept it. Names that only
  // contain a forbidden word, and addresses just outside the private ranges such as 172.15 and
  // 172.32, must pass. Bracketed IPv6 literals are refused outright. A query or fragment is
  // accepted only after a path. A port of 99999 passes while 123456 is refused.
  for (const Case& c : {
           // Plain public https endpoints.
           Case{"https://fcm.googleapis.com/fcm/send/abc:def", true},
           Case{"https://updates.push.services.mozilla.com/wpush/v2/gAAAA", true},
           Case{"https://push.example.com", true},
           Case{"https://push.example.com:99999/x", true},
           Case{"https://push.example.com/x?y=1#z", true},
           Case{"https://printer.local.example.com/push", true},
           Case{"https://my.localnet.example/push", true},
           Case{"https://localhost.example.com/push", true},
           Case{"https://172.32.0.1/push", true},
           Case{"https://172.15.0.1/push", true},
           Case{"https://100.64.0.1/push", true},
           Case{"https://11.0.0.1/push", true},
           Case{"https://8.8.8.8/push", true},
           Case{"https://1.2.3.example/push", true},
           // Not a plain absolute https URL.
           Case{"http://push.example.com/x", false},
           Case{"HTTPS://push.example.com/x", false},
           Case{"https://user@push.example.com/x", false},
           Case{"https://user:pw@push.example.com/x", false},
           Case{"https://push.example.com?y=1", false},
           Case{"https://push.example.com#z", false},
           Case{"https://push.example.com/a b", false},
           Case{"https://push.example.com/x\n", false},
           Case{"https://push.example.com:123456/x", false},
           Case{"https://[::1]/x", false},
           Case{"https://[2001:db8::1]:443/x", false},
           Case{"https://[::ffff:127.0.0.1]/x", false},
           // Local names and private ranges as the forbidden list writes them.
           Case{"https://localhost", false},
           Case{"https://localhost/x", false},
           Case{"https://localhost:8443", false},
           Case{"https://printer.local/x", false},
           Case{"https://app.localhost:3000/x", false},
           Case{"https://svc.internal", false},
           Case{"https://nas.home.arpa/x", false},
           Case{"https://127.0.0.1/x", false},
           Case{"https://127.255.255.255", false},
           Case{"https://127.000.000.001/x", false},
           Case{"https://10.1.2.3:443/x", false},
           Case{"https://0.0.0.0/x", false},
           Case{"https://192.168.1.1/x", false},
           Case{"https://172.16.0.1/x", false},
           Case{"https://172.31.255.255/x", false},
           Case{"https://169.254.169.254/latest", false},
           // The same hosts in the other spellings a resolver reads alike.
           Case{"https://LOCALHOST/x", false},
           Case{"https://LocalHost:443", false},
           Case{"https://Printer.LOCAL/x", false},
           Case{"https://svc.Internal", false},
           Case{"https://NAS.Home.Arpa/x", false},
           Case{"https://localhost./x", false},
           Case{"https://localhost..:8443", false},
           Case{"https://printer.local./x", false},
           Case{"https://127.0.0.1./x", false},
           Case{"https://127.1/x", false},
           Case{"https://127.0.1/x", false},
           Case{"https://2130706433/x", false},
           Case{"https://0x7f000001/x", false},
           Case{"https://0X7F.0.0.1/x", false},
           Case{"https://0177.0.0.1/x", false},
           Case{"https://0127.0.0.1/x", false},
           Case{"https://012.1.2.3/x", false},
           Case{"https://0xa.1.2.3/x", false},
           Case{"https://10.1/x", false},
           Case{"https://0/x", false},
           Case{"https://0x0:443", false},
           Case{"https://3232235777/x", false},
           Case{"https://0xc0.0xa8.1.1/x", false},
           Case{"https://0300.0250.1.1/x", false},
           Case{"https://172.016.0.1/x", false},
           Case{"https://0xac100001/x", false},
           Case{"https://0xa9fea9fe/latest", false},
           Case{"https://169.254.43518/x", false},
           // Numbers that are no address stay names.
           Case{"https://127.0.0.1.2/x", true},
           Case{"https://4294967296/x", true},
           Case{"https://127.256.0.1.example/x", true},
       }) {
    // Streams the endpoint so that a failure names its case.
    EXPECT_EQ(CompanionPushPattern::isSafeEndpoint(c.endpoint), c.safe) << c.endpoint;
  }
}

TEST(CompanionPushSubscription, RequestRefusals) {
  // The 25-character prefix plus 1975 characters gives exactly 2000, the upper bound; the next
  // case appends one more to reach 2001.
  std::string longEndpoint = "https://push.example.com/" + std::string(1975, 'x');
  expectRefusals(
      webpush(),
      {
          {"valid", [](object&) {}, kDecoded},
          {"null expiry", [](object& o) { o["expirationTime"] = nullptr; }, kDecoded},
          {"expiry", [](object& o) { o["expirationTime"] = "2026-01-31T09:05:00Z"; }, kDecoded},
          {"2000 code points", [&](object& o) { o["endpoint"] = longEndpoint; }, kDecoded},
          {"2001 code points", [&](object& o) { o["endpoint"] = longEndpoint + "x"; },
           testing::lengthMessage("endpoint", 12, 2000, 2001)},
          {"11 code points before safety", [](object& o) { o["endpoint"] = "https://a.b"; },
           testing::lengthMessage("endpoint", 12, 2000, 11)},
          {"unsafe", [](object& o) { o["endpoint"] = "https://localhost/x"; }, kUnsafe},
          {"unsafe before keys",
           [](object& o) {
             // A private address with keys removed yields kUnsafe, not a missing-key error, so
             // endpoint safety is checked before keys is read.
             o["endpoint"] = "https://10.0.0.1/x";
             o.erase("keys");
           },
           kUnsafe},
          {"apns token on webpush", [](object& o) { o["deviceToken"] = "aa"; }, unknownField("deviceToken")},
          {"apns environment on webpush", [](object& o) { o["environment"] = "sandbox"; }, unknownField("environment")},
          {"no keys", [](object& o) { o.erase("keys"); }, "<key not found: keys>"},
          {"keys' extra key", [](object& o) { o["keys"].as_object()["kid"] = "x"; }, unknownField("kid")},
          {"no transport", [](object& o) { o.erase("transport"); }, "<key not found: transport>"},
          {"unknown transport before keys",
           [](object& o) {
             // The invalid transport value is reported ahead of the unknown field zzz, so the
             // transport is resolved before unknown fields are checked.
             o["transport"] = "fcm";
             o["zzz"] = 1;
           },
           "cannot initialize from invalid value \"fcm\""},
      });
  // apns tokens must be hex: the cases accept 64 and 200 characters and refuse 63, 65 and 202. Web
  // push fields on an apns request are refused as unknown, just as apns fields are on web push.
  expectRefusals(apns(),
                 {
                     {"valid", [](object&) {}, kDecoded},
                     {"200 digits", [](object& o) { o["deviceToken"] = std::string(200, 'F'); }, kDecoded},
                     {"63 digits", [](object& o) { o["deviceToken"] = std::string(63, 'a'); },
                      patternMessage("deviceToken", std::string(63, 'a'), CompanionPushPattern::deviceToken)},
                     {"65 digits", [](object& o) { o["deviceToken"] = std::string(65, 'a'); },
                      patternMessage("deviceToken", std::string(65, 'a'), CompanionPushPattern::deviceToken)},
                     {"202 digits", [](object& o) { o["deviceToken"] = std::string(202, 'a'); },
                      patternMessage("deviceToken", std::string(202, 'a'), CompanionPushPattern::deviceToken)},
                     {"not hex", [](object& o) { o["deviceToken"] = std::string(64, 'g'); },
                      patternMessage("deviceToken", std::string(64, 'g'), CompanionPushPattern::deviceToken)},
                     {"no environment", [](object& o) { o.erase("environment"); }, "<key not found: environment>"},
                     {"endpoint on apns", [](object& o) { o["endpoint"] = "https://push.example.com/x"; },
                      unknownField("endpoint")},
                     {"keys on apns", [](object& o) { o["keys"] = object(); }, unknownField("keys")},
                 });
}

TEST(CompanionPushSubscription, KeyRefusals) {
  // Unlike the p256dh pattern message, the auth refusal does not echo the bad value.
  const std::string badAuth = "keys.auth does not match " + std::string(CompanionPushPattern::auth);
  auto badP256dh = [](const std::string& value) {
    return patternMessage("keys.p256dh", value, CompanionPushPattern::p256dh);
  };
  // Cases edit keys() directly. p256dh passes at 87 characters with one pad or at 88 unpadded, and
  // fails at 85 or with the standard +/ alphabet. auth passes at 22 with up to two pads, and fails
  // at 20, with three pads or with +.
  expectRefusals(keys(),
                 {
                     {"87 and padding", [](object& o) { o["p256dh"] = std::string(87, 'P') + "="; }, kDecoded},
                     {"88 unpadded", [](object& o) { o["p256dh"] = std::string(88, 'P'); }, kDecoded},
                     {"85", [&](object& o) { o["p256dh"] = std::string(85, 'P'); }, badP256dh(std::string(85, 'P'))},
                     {"standard alphabet", [&](object& o) { o["p256dh"] = std::string(86, 'P') + "+/"; },
                      badP256dh(std::string(86, 'P') + "+/")},
                     {"p256dh before auth",
                      [&](object& o) {
                        // With both values bad, only the p256dh refusal is reported, so p256dh is
                        // checked first.
                        o["p256dh"] = "x";
                        o["auth"] = "y";
                      },
                      badP256dh("x")},
                     {"auth 22 and two pads", [](object& o) { o["auth"] = std::string(22, 'A') + "=="; }, kDecoded},
                     {"auth 20", [](object& o) { o["auth"] = std::string(20, 'A'); }, badAuth},
                     {"auth three pads", [](object& o) { o["auth"] = std::string(22, 'A') + "==="; }, badAuth},
                     {"auth standard alphabet", [](object& o) { o["auth"] = std::string(21, 'A') + "+"; }, badAuth},
                 });
}

TEST(CompanionPushSubscription, ResponseRefusals) {
  // Valid apns response base; status and replacedSubscriptionIDs keep their defaults, which encode
  // as active and an empty list.
  CompanionPushSubscriptionResponse valid{.subscriptionID = "sub_1",
                                          .deviceID = "dev_1",
                                          .transport = CompanionPushTransport::apns,
                                          .environment = CompanionApnsEnvironment::production,
                                          .createdAt = at(1769850000)};
  // Builds count distinct well-formed IDs, sub_r0 upward, to probe the 20-entry limit from both
  // sides.
  auto replaced = [](std::size_t count) {
    array ids;
    for (std::size_t i = 0; i < count; ++i) ids.emplace_back("sub_r" + std::to_string(i));
    return ids;
  };
  // environment is allowed only when transport is apns, yet a null environment on web push still
  // decodes.
  const std::string envOnlyApns = "environment is only valid for an apns subscription";
  // A status other than active fails enum conversion. A replaced list naming the response's own
  // subscriptionID still decodes.
  expectRefusals(
      valid,
      {
          {"apns with environment", [](object&) {}, kDecoded},
          {"apns without environment", [](object& o) { o.erase("environment"); }, kDecoded},
          {"webpush with environment", [](object& o) { o["transport"] = "webpush"; }, envOnlyApns},
          {"webpush with null environment",
           [](object& o) {
             o["transport"] = "webpush";
             o["environment"] = nullptr;
           },
           kDecoded},
          {"environment before IDs",
           [](object& o) {
             // The subscriptionID s is malformed, yet the environment message wins, so the
             // transport and environment pairing is checked before the ID patterns.
             o["transport"] = "webpush";
             o["subscriptionID"] = "s";
           },
           envOnlyApns},
          {"bad subscription", [](object& o) { o["subscriptionID"] = "sub_"; },
           patternMessage("subscriptionID", "sub_", CompanionPushPattern::subscriptionID)},
          {"bad device", [](object& o) { o["deviceID"] = "dev_"; },
           patternMessage("deviceID", "dev_", CompanionPattern::deviceID)},
          {"status not active", [](object& o) { o["status"] = "revoked"; },
           "cannot initialize from invalid value \"revoked\""},
          {"no replaced list", [](object& o) { o.erase("replacedSubscriptionIDs"); },
           "<key not found: replacedSubscriptionIDs>"},
          {"20 replaced", [&](object& o) { o["replacedSubscriptionIDs"] = replaced(20); }, kDecoded},
          {"21 replaced", [&](object& o) { o["replacedSubscriptionIDs"] = replaced(21); },
           "replacedSubscriptionIDs must contain at most 20 entries"},
          {"two equal",
           [](object& o) {
             // Duplicate IDs are refused even though each one is well-formed.
             o["replacedSubscriptionIDs"] = array{"sub_2", "sub_2"};
           },
           "replacedSubscriptionIDs must be unique"},
          {"first malformed reported",
           [](object& o) {
             // Of the two malformed items, only the first, bad1, appears in the message.
             o["replacedSubscriptionIDs"] = array{"sub_2", "bad1", "bad2"};
           },
           patternMessage("replacedSubscriptionIDs item", "bad1", CompanionPushPattern::subscriptionID)},
          {"replaces itself", [](object& o) { o["replacedSubscriptionIDs"] = array{"sub_1"}; }, kDecoded},
          {"extra key", [](object& o) { o["endpoint"] = "https://push.example.com/x"; }, unknownField("endpoint")},
      });
}

TEST(CompanionPushSubscription, EncodesAndRoundTrips) {
  CompanionPushSubscriptionRequest web = webpush();
  EXPECT_EQ(web.transport(), CompanionPushTransport::webpush);
  EXPECT_EQ(apns().transport(), CompanionPushTransport::apns);
  // A request built without an expiration time reports nullopt.
  EXPECT_EQ(web.expirationTime(), std::nullopt);
  // Encoding sorts keys alphabetically at each level and leaves out the absent expirationTime
  // rather than writing null.
  EXPECT_EQ(CompanionWire::encode(web), R"({"endpoint":"https://push.example.com/send/abc","keys":{"auth":")" +
                                            std::string(22, 'A') + R"(","p256dh":")" + std::string(87, 'P') +
                                            R"("},"transport":"webpush"})");
  // An explicit null expirationTime decodes to the same value as an omitted one.
  EXPECT_EQ(CompanionWire::decode<CompanionPushSubscriptionRequest>(
                testing::edited(web, [](object& o) { o["expirationTime"] = nullptr; })),
            web);
  // A web push request and an apns request compare unequal.
  EXPECT_NE(web, CompanionPushSubscriptionRequest(apns()));

  // Positional initialization sets the token, then the environment, then the expiration time,
  // which expirationTime() returns unchanged.
  CompanionPushSubscriptionRequest expiring =
      CompanionApnsSubscription{std::string(64, 'b'), CompanionApnsEnvironment::production, at(1769850000)};
  EXPECT_EQ(expiring.expirationTime(), at(1769850000));
  testing::expectRoundTrip(web);
  testing::expectRoundTrip(expiring);

  CompanionPushSubscriptionResponse response{.subscriptionID = "sub_1",
                                             .deviceID = "dev_1",
                                             .transport = CompanionPushTransport::webpush,
                                             .createdAt = at(1769850000)};
  // A web push response with no environment encodes without that key; status active and the empty
  // replacedSubscriptionIDs list come from the defaults.
  EXPECT_EQ(CompanionWire::encode(response),
            R"({"createdAt":"2026-01-31T09:00:00Z","deviceID":"dev_1","replacedSubscriptionIDs":[],)"
            R"("status":"active","subscriptionID":"sub_1","transport":"webpush"})");
  testing::expectRoundTrip(response);
  // A non-empty replaced list must also survive the round trip.
  response.replacedSubscriptionIDs = {"sub_0"};
  testing::expectRoundTrip(response);
}

}  // namespace
}  // namespace marlowick::wire
