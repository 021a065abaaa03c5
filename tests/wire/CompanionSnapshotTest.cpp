/*
 * Checks decoding, refusal order and encoding of the snapshot a companion reads, and of its
 * tombstone entries. expectRefusals encodes a valid value, applies each row's edit to the JSON
 * object and compares the refusal with the row's expected string. The snapshot value holds two
 * plan entries and one tombstone, and the tombstone builder is also tested on its own. The last
 * test pins the sorted-key encoding, the default schema version and how fractional timestamps are
 * read and written.
 */
#include <gtest/gtest.h>

#include "wire/CompanionSnapshot.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::at;
using testing::EditCase;
using testing::expectRefusals;

const std::string kDecoded = "decoded";
const std::string kNotPlanID = "tombstone planID is not a plan ID";

// Fields are positional: plan ID, reason, sequence 4, then sourceUpdatedAt and relayReceivedAt, an
// order the encoded form in the last test confirms.
CompanionSnapshotTombstone tombstone(std::string planID = "local:gone") {
  return {std::move(planID), CompanionTombstoneReason::deleted, 4, at(1769850000), at(1769850060)};
}

// Plan entries carry sequences 3 and 5 around the tombstone's 4. The refusal rows index plans[0]
// and plans[1] directly, so both entries must stay.
CompanionSnapshot snapshot() {
  return {.cursor = "c_42",
          .plans = {{testing::localPlan(), 3, at(1769850000), at(1769850001)},
                    {testing::githubPlan(), 5, at(1769850100), at(1769850101)}},
          .tombstones = {tombstone()}};
}

TEST(CompanionSnapshot, Refusals) {
  // The rows from "fractional timestamp" on show what is accepted: fractional seconds, and a
  // planID that appears both as a published plan and as a tombstone.
  expectRefusals(
      snapshot(),
      {
          {"valid", [](object&) {}, kDecoded},
          {"empty lists",
           [](object& o) {
             o["plans"] = array();
             o["tombstones"] = array();
           },
           kDecoded},
          {"schema 2 before a bad cursor",
           [](object& o) {
             // schemaVersion is checked before the cursor pattern and before any entry is read. In
             // the next row, an entry holding only an unknown key would fail on its own, yet the
             // version refusal comes first.
             o["schemaVersion"] = 2;
             o["cursor"] = "c_";
           },
           "unsupported schemaVersion 2"},
          {"schema 2 before a bad entry",
           [](object& o) {
             o["schemaVersion"] = 2;
             o["plans"] = array{object{{"zzz", 1}}};
           },
           "unsupported schemaVersion 2"},
          {"no schema", [](object& o) { o.erase("schemaVersion"); }, "<key not found: schemaVersion>"},
          {"bad cursor", [](object& o) { o["cursor"] = "c_"; },
           testing::patternMessage("cursor", "c_", "^c_[A-Za-z0-9_-]{1,64}$")},
          {"entry sequence 0", [](object& o) { o["plans"].as_array()[1].as_object()["sequence"] = 0; },
           "sequence must be >= 1"},
          {"entry before the cursor",
           [](object& o) {
             // Sequence 0 in an entry wins over the bad cursor, so entries are checked before the
             // cursor is matched.
             o["plans"].as_array()[0].as_object()["sequence"] = 0;
             o["cursor"] = "c_";
           },
           "sequence must be >= 1"},
          {"entry's plan breaks a plan rule",
           [](object& o) { o["plans"].as_array()[0].as_object()["plan"].as_object()["revision"] = -1; },
           "plan.revision must be non-negative"},
          {"entry's unknown key", [](object& o) { o["plans"].as_array()[0].as_object()["cursor"] = "c_1"; },
           testing::unknownField("cursor")},
          {"fractional timestamp",
           [](object& o) { o["plans"].as_array()[0].as_object()["relayReceivedAt"] = "2026-01-31T09:05:00.5Z"; },
           kDecoded},
          {"same plan published and withdrawn",
           [](object& o) { o["tombstones"].as_array()[0].as_object()["planID"] = "local:plan-1"; }, kDecoded},
          {"extra key", [](object& o) { o["workspaceID"] = "ws_1"; }, testing::unknownField("workspaceID")},
      });
}

TEST(CompanionSnapshot, TombstoneRefusals) {
  // The local planID body allows 1 to 128 characters: 128 decodes, while 129 and 0 are refused. A
  // GitHub ID with issue 0 is refused before the sequence rule runs, and the reason must be one of
  // the enum's spellings.
  expectRefusals(
      tombstone(),
      {
          {"longest local ID", [](object& o) { o["planID"] = "local:" + std::string(128, 'a'); }, kDecoded},
          {"GitHub ID", [](object& o) { o["planID"] = "github:acme/repo#7"; }, kDecoded},
          {"local ID too long", [](object& o) { o["planID"] = "local:" + std::string(129, 'a'); }, kNotPlanID},
          {"local ID empty", [](object& o) { o["planID"] = "local:"; }, kNotPlanID},
          {"issue 0 before sequence 0",
           [](object& o) {
             o["planID"] = "github:acme/repo#0";
             o["sequence"] = 0;
           },
           kNotPlanID},
          {"sequence 0", [](object& o) { o["sequence"] = 0; }, "sequence must be >= 1"},
          {"reason archived", [](object& o) { o["reason"] = "archived"; },
           "cannot initialize from invalid value \"archived\""},
          {"no relay time", [](object& o) { o.erase("relayReceivedAt"); }, "<key not found: relayReceivedAt>"},
      });
}

TEST(CompanionSnapshot, EncodesSortedAndRoundTrips) {
  CompanionSnapshot empty{.cursor = "c_1"};
  // schemaVersion defaults to 1, and empty lists are written as [] with keys sorted.
  EXPECT_EQ(empty.schemaVersion, 1);
  EXPECT_EQ(CompanionWire::encode(empty), R"({"cursor":"c_1","plans":[],"schemaVersion":1,"tombstones":[]})");
  // Keys are written alphabetically, which puts relayReceivedAt before sequence and
  // sourceUpdatedAt.
  EXPECT_EQ(CompanionWire::encode(tombstone()),
            R"({"planID":"local:gone","reason":"deleted","relayReceivedAt":"2026-01-31T09:01:00Z",)"
            R"("sequence":4,"sourceUpdatedAt":"2026-01-31T09:00:00Z"})");
  testing::expectRoundTrip(snapshot());
  testing::expectRoundTrip(empty);

  // Half a second past the tombstone's time is kept on decode as 500 milliseconds. Encoding then
  // writes whole seconds, so the re-encoded text equals that of the unedited tombstone.
  auto fractional = CompanionWire::decode<CompanionSnapshotTombstone>(
      testing::edited(tombstone(), [](object& o) { o["sourceUpdatedAt"] = "2026-01-31T09:00:00.5Z"; }));
  EXPECT_EQ(fractional.sourceUpdatedAt, at(1769850000) + std::chrono::milliseconds(500));
  EXPECT_EQ(CompanionWire::encode(fractional), CompanionWire::encode(tombstone()));
}

}  // namespace
}  // namespace marlowick::wire
