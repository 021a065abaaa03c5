/*
 * Checks the decoding rules for notification delivery records. Each row edits the valid queued
 * record and names the message that decoding must give. Together the rows pin the bounds on
 * attempts and providerStatus, the pairing of reason with the retired and failed states, and the
 * timestamps a queued record must leave null. They also pin the ID patterns and which rule wins
 * when several break at once. The last test pins the exact compact encoding and round-trips a
 * fully populated failed record.
 */
#include <gtest/gtest.h>

#include "wire/WireTesting.h"
#include "wire/push/CompanionNotificationDelivery.h"
#include "wire/push/CompanionPushPattern.h"

namespace marlowick::wire {
namespace {

using boost::json::object;
using testing::at;
using testing::expectRefusals;

const std::string kDecoded = "decoded";
// Both ranges are inclusive: the boundary rows below accept 100 attempts and statuses 100 and 599.
const std::string kAttempts = "attempts must be 0...100";
const std::string kStatus = "providerStatus must be a valid HTTP status";
const std::string kReason = "reason is required for retired/failed and forbidden otherwise";

// A minimal valid record; its optional fields are absent, and the encoding test shows them left
// out of the JSON entirely.
CompanionNotificationDelivery queued() {
  return {.deliveryID = "del_1",
          .jobID = "job_1",
          .deviceID = "dev_1",
          .transport = CompanionPushTransport::webpush,
          .preview = CompanionNotificationPreview::generic,
          .state = CompanionDeliveryState::queued,
          .attempts = 0,
          .createdAt = at(1769850000)};
}

TEST(CompanionNotificationDelivery, Refusals) {
  const char* later = "2026-01-31T09:05:00Z";
  expectRefusals(
      queued(),
      {
          {"queued", [](object&) {}, kDecoded},
          {"100 attempts", [](object& o) { o["attempts"] = 100; }, kDecoded},
          {"101 attempts", [](object& o) { o["attempts"] = 101; }, kAttempts},
          {"-1 attempts", [](object& o) { o["attempts"] = -1; }, kAttempts},
          {"status 100", [](object& o) { o["providerStatus"] = 100; }, kDecoded},
          {"status 599", [](object& o) { o["providerStatus"] = 599; }, kDecoded},
          {"status null", [](object& o) { o["providerStatus"] = nullptr; }, kDecoded},
          {"status 99", [](object& o) { o["providerStatus"] = 99; }, kStatus},
          {"status 600", [](object& o) { o["providerStatus"] = 600; }, kStatus},
          {"queued with reason before times",
           [=](object& o) {
             // The reason rule is checked before the queued timestamp rules, so this gives the
             // reason message, not the acceptedAt one.
             o["reason"] = "gone";
             o["acceptedAt"] = later;
           },
           kReason},
          {"queued accepted and observed",
           [=](object& o) {
             // With both set, acceptedAt is reported, so it is checked before observedAt.
             o["acceptedAt"] = later;
             o["observedAt"] = later;
           },
           "acceptedAt must be null while queued"},
          {"queued observed", [=](object& o) { o["observedAt"] = later; }, "observedAt must be null while queued"},
          {"queued retired", [=](object& o) { o["retiredAt"] = later; }, kDecoded},
          {"accepted without time", [](object& o) { o["state"] = "accepted"; }, kDecoded},
          {"accepted with reason",
           [](object& o) {
             // The row above shows that accepted needs no acceptedAt; this one shows it still
             // forbids a reason.
             o["state"] = "accepted";
             o["reason"] = "expired";
           },
           kReason},
          {"retired without reason", [](object& o) { o["state"] = "retired"; }, kReason},
          {"failed without reason", [](object& o) { o["state"] = "failed"; }, kReason},
          {"retired rate limited",
           [](object& o) {
             o["state"] = "retired";
             o["reason"] = "rate_limited";
           },
           kDecoded},
          {"failed expired",
           [=](object& o) {
             // A failed record may keep an acceptedAt, and expired is a valid failure reason.
             o["state"] = "failed";
             o["reason"] = "expired";
             o["acceptedAt"] = later;
           },
           kDecoded},
          {"unknown reason",
           [](object& o) {
             o["state"] = "failed";
             // Reasons are spelled in snake_case, so the camelCase spelling is an invalid enum
             // value.
             o["reason"] = "rateLimited";
           },
           "cannot initialize from invalid value \"rateLimited\""},
          {"null subscription", [](object& o) { o["subscriptionID"] = nullptr; }, kDecoded},
          {"bad subscription", [](object& o) { o["subscriptionID"] = "sub_"; },
           testing::patternMessage("subscriptionID", "sub_", CompanionPushPattern::subscriptionID)},
          {"ID before attempts",
           [](object& o) {
             // Pattern checks run before the attempts bound, so the bad jobID is reported.
             o["jobID"] = "job";
             o["attempts"] = 101;
           },
           testing::patternMessage("jobID", "job", CompanionPushPattern::jobID)},
          {"delivery ID first",
           [](object& o) {
             // deliveryID is checked before deviceID.
             o["deliveryID"] = "d_1";
             o["deviceID"] = "d_1";
           },
           testing::patternMessage("deliveryID", "d_1", CompanionPushPattern::deliveryID)},
          {"another message's key", [](object& o) { o["episodeIDs"] = boost::json::array(); },
           testing::unknownField("episodeIDs")},
      });
}

TEST(CompanionNotificationDelivery, EncodesAndRoundTrips) {
  // An explicit null subscriptionID decodes the same as an absent one.
  CompanionNotificationDelivery withNullSubscription = CompanionWire::decode<CompanionNotificationDelivery>(
      testing::edited(queued(), [](object& o) { o["subscriptionID"] = nullptr; }));
  EXPECT_EQ(withNullSubscription, queued());
  // Keys are sorted, absent optionals are omitted and timestamps are whole-second strings.
  EXPECT_EQ(CompanionWire::encode(queued()),
            R"({"attempts":0,"createdAt":"2026-01-31T09:00:00Z","deliveryID":"del_1","deviceID":"dev_1",)"
            R"("jobID":"job_1","preview":"generic","state":"queued","transport":"webpush"})");
  CompanionNotificationDelivery failed = queued();
  failed.subscriptionID = "sub_1";
  failed.transport = CompanionPushTransport::apns;
  failed.state = CompanionDeliveryState::failed;
  failed.reason = CompanionDeliveryReason::providerError;
  failed.attempts = 3;
  failed.acceptedAt = at(1769850010);
  failed.observedAt = at(1769850020);
  failed.retiredAt = at(1769850030);
  failed.providerStatus = 503;
  // Enum values such as providerError encode in snake_case.
  EXPECT_NE(CompanionWire::encode(failed).find(R"("reason":"provider_error")"), std::string::npos);
  testing::expectRoundTrip(queued());
  testing::expectRoundTrip(failed);
}

}  // namespace
}  // namespace marlowick::wire
