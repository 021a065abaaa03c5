/*
 * Checks how the device pairing and status records decode and where they refuse. Each
 * expectRefusals case edits the JSON object of a valid record and expects either kDecoded or one
 * exact refusal message. Some cases break two fields at once, and the message they expect names
 * the field checked first, so those cases fix the order of the checks. The file also covers the
 * pending-device list, the fixed status answers, the encoded key order and round trips.
 */
#include <gtest/gtest.h>

#include "wire/CompanionDeviceModels.h"
#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::lengthMessage;
using testing::patternMessage;
using testing::refusal;
using testing::unknownField;

// Expected outcome for a case that must decode; refusal returns this word instead of a message
// when nothing is refused (see the approve response below).
const std::string kDecoded = "decoded";

// Builds the expected refusal for a bad matchPhrase, so each phrase case names only the offending
// value.
std::string phrase(const std::string& value) {
  return patternMessage("matchPhrase", value, CompanionPattern::matchPhrase);
}

TEST(CompanionDevices, PairingRefusals) {
  std::string label64;
  // Each é takes two bytes in UTF-8, so label64 is 128 bytes but 64 scalars. It is accepted, which
  // shows the 1...64 label limit counts scalars, not bytes; one more "x" gives 65 and is refused.
  for (int i = 0; i < 64; ++i) label64 += "\u00e9";
  expectRefusals(CompanionDevicePairRequest{.label = "Ana's phone", .kind = CompanionDeviceKind::ios},
                 {
                     {"64 scalars", [&](object& o) { o["label"] = label64; }, kDecoded},
                     {"65 scalars", [&](object& o) { o["label"] = label64 + "x"; }, lengthMessage("label", 1, 64, 65)},
                     {"empty", [](object& o) { o["label"] = ""; }, lengthMessage("label", 1, 64, 0)},
                     {"kind before label",
                      [](object& o) {
                        // The label comes first in the record, yet the expected message is the
                        // invalid kind's. An enum value that cannot be read is refused before the
                        // label's length check runs.
                        o["kind"] = "android";
                        o["label"] = "";
                      },
                      "cannot initialize from invalid value \"android\""},
                 });
  // The pair response always carries status "pending". The phrase cases accept "amber-otter-42"
  // and refuse an upper-case letter, a one-letter word, a 13-letter word, one or three trailing
  // digits, and a missing hyphen.
  expectRefusals(
      CompanionDevicePairResponse{.deviceID = "dev_1", .matchPhrase = "amber-otter-42", .expiresAt = at(1769850000)},
      {
          {"valid", [](object&) {}, kDecoded},
          {"active", [](object& o) { o["status"] = "active"; }, "a new pairing request is always pending"},
          {"bad device before status",
           [](object& o) {
             // Both status and deviceID are wrong here, and the deviceID pattern is reported, so
             // the fixed-status check runs after the pattern checks.
             o["status"] = "active";
             o["deviceID"] = "device_1";
           },
           patternMessage("deviceID", "device_1", CompanionPattern::deviceID)},
          {"upper-case letter", [](object& o) { o["matchPhrase"] = "Amber-otter-42"; }, phrase("Amber-otter-42")},
          {"one-letter word", [](object& o) { o["matchPhrase"] = "a-otter-42"; }, phrase("a-otter-42")},
          {"13-letter word", [](object& o) { o["matchPhrase"] = "abcdefghijklm-otter-42"; },
           phrase("abcdefghijklm-otter-42")},
          {"one digit", [](object& o) { o["matchPhrase"] = "amber-otter-4"; }, phrase("amber-otter-4")},
          {"three digits", [](object& o) { o["matchPhrase"] = "amber-otter-420"; }, phrase("amber-otter-420")},
          {"missing hyphen", [](object& o) { o["matchPhrase"] = "amberotter-42"; }, phrase("amberotter-42")},
      });
}

TEST(CompanionDevices, PendingDeviceRefusals) {
  // This valid record has no expiresAt; the cases show that an absent expiry and a null one both
  // decode.
  CompanionPendingDevice valid{
      .deviceID = "dev_1", .label = "Phone", .matchPhrase = "amber-otter-42", .requestedBy = "ana@example.org"};
  // A 300-letter local part decodes, so the email pattern does not cap the address at 254
  // characters.
  const std::string longAddress = std::string(300, 'a') + "@example.org";
  // The paired edits show label checked before matchPhrase, and matchPhrase before requestedBy. A
  // "status" key is unknown in this record, although the pair response has one.
  expectRefusals(valid, {
                            {"no expiry", [](object&) {}, kDecoded},
                            {"null expiry", [](object& o) { o["expiresAt"] = nullptr; }, kDecoded},
                            {"address over 254", [&](object& o) { o["requestedBy"] = longAddress; }, kDecoded},
                            {"not an address", [](object& o) { o["requestedBy"] = "ana"; },
                             patternMessage("requestedBy", "ana", CompanionPattern::email)},
                            {"empty label before phrase",
                             [](object& o) {
                               o["label"] = "";
                               o["matchPhrase"] = "x";
                             },
                             lengthMessage("label", 1, 64, 0)},
                            {"bad phrase before requester",
                             [](object& o) {
                               o["matchPhrase"] = "x";
                               o["requestedBy"] = "ana";
                             },
                             phrase("x")},
                            {"status key", [](object& o) { o["status"] = "pending"; }, unknownField("status")},
                        });
  // An empty expiry is left out of the encoded text rather than written as null.
  EXPECT_EQ(CompanionWire::encode(valid),
            R"({"deviceID":"dev_1","label":"Phone","matchPhrase":"amber-otter-42","requestedBy":"ana@example.org"})");
  // An explicit null expiresAt decodes to the same value as the record with no expiry at all.
  EXPECT_EQ(CompanionWire::decode<CompanionPendingDevice>(R"({"deviceID":"dev_1","label":"Phone",)"
                                                          R"("matchPhrase":"amber-otter-42",)"
                                                          R"("requestedBy":"ana@example.org","expiresAt":null})"),
            valid);
}

TEST(CompanionDevices, PendingDeviceList) {
  using List = std::vector<CompanionPendingDevice>;
  // An empty array is a valid, empty list.
  EXPECT_EQ(CompanionWire::decode<List>("[]"), List{});
  const std::string good = R"({"deviceID":"dev_1","label":"P","matchPhrase":"ab-cd-12","requestedBy":"a@b.co"})";
  EXPECT_EQ(CompanionWire::decode<List>("[" + good + "," + good + "]").size(), 2u);
  // One bad element refuses the whole list, and the message is that element's own label refusal.
  EXPECT_EQ(refusal<List>("[" + good +
                          R"(,{"deviceID":"dev_2","label":"","matchPhrase":"ab-cd-12",)"
                          R"("requestedBy":"a@b.co"}])"),
            lengthMessage("label", 1, 64, 0));
  // A single object where an array is expected is a type mismatch with an empty coding path.
  EXPECT_EQ(refusal<List>(good), "<type mismatch: >");
}

TEST(CompanionDevices, StatusAnswers) {
  // The approve response accepts only status "active"; "pending" gets the fixed message.
  EXPECT_EQ(refusal<CompanionDeviceApproveResponse>(R"({"status":"active"})"), kDecoded);
  EXPECT_EQ(refusal<CompanionDeviceApproveResponse>(R"({"status":"pending"})"),
            "an approval response is always active");
  // The unknown deviceID key is reported even though the status is also wrong, so unknown keys are
  // checked before the fixed status.
  EXPECT_EQ(refusal<CompanionDeviceApproveResponse>(R"({"status":"pending","deviceID":"dev_1"})"),
            unknownField("deviceID"));
  EXPECT_EQ(refusal<CompanionDeviceDenyResponse>(R"({"status":"denied"})"), kDecoded);
  EXPECT_EQ(refusal<CompanionDeviceDenyResponse>(R"({"status":"revoked"})"), "a deny response is always denied");
  // Every name from enumNames must decode into a status response holding the matching value; the
  // collected names then fix the set and order of statuses.
  std::vector<std::string_view> statuses;
  for (const auto& entry : enumNames(CompanionDeviceStatus{})) {
    statuses.push_back(entry.name);
    EXPECT_EQ(CompanionWire::decode<CompanionDeviceStatusResponse>(R"({"status":")" + std::string(entry.name) + "\"}"),
              CompanionDeviceStatusResponse{entry.value});
  }
  EXPECT_EQ(statuses, (std::vector<std::string_view>{"pending", "active", "denied", "expired", "revoked"}));
  // A status name outside the enum is refused while the enum is read.
  EXPECT_EQ(refusal<CompanionDeviceStatusResponse>(R"({"status":"gone"})"),
            "cannot initialize from invalid value \"gone\"");

  // Default-constructed approve and deny responses encode to their fixed status.
  EXPECT_EQ(CompanionWire::encode(CompanionDeviceApproveResponse{}), R"({"status":"active"})");
  EXPECT_EQ(CompanionWire::encode(CompanionDeviceDenyResponse{}), R"({"status":"denied"})");
  // The encoded keys come out in alphabetical order, and status "pending" is written even though
  // the record sets no status field.
  EXPECT_EQ(CompanionWire::encode(CompanionDevicePairResponse{
                .deviceID = "dev_1", .matchPhrase = "ab-cd-12", .expiresAt = at(1769850000)}),
            R"({"deviceID":"dev_1","expiresAt":"2026-01-31T09:00:00Z","matchPhrase":"ab-cd-12","status":"pending"})");
  testing::expectRoundTrip(CompanionDevicePairRequest{.label = "Tab", .kind = CompanionDeviceKind::web});
  testing::expectRoundTrip(CompanionPendingDevice{.deviceID = "dev_1",
                                                  .label = "Phone",
                                                  .matchPhrase = "ab-cd-12",
                                                  .requestedBy = "a@b.co",
                                                  .expiresAt = at(1769850000)});
}

}  // namespace
}  // namespace marlowick::wire
