/*
 * Checks the notification preference messages: a stored row, the defaults block, a device's
 * response listing rows, a single update and an update request. The rows fix which keys are
 * required and where null carries meaning: a null planID names the device-wide setting. They also
 * fix the list-size bounds, the remove form of an update and the order in which rules are checked.
 * The last test pins category order and exact encodings and round-trips responses and requests.
 */
#include <gtest/gtest.h>

#include "wire/CompanionPattern.h"
#include "wire/WireTesting.h"
#include "wire/push/CompanionNotificationPreferences.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::refusal;

const std::string kDecoded = "decoded";
const std::string kNotPlanID = "preference.planID is not a plan ID";
const std::string kRemoveCarries = "a remove entry must not also carry enabled or preview";

// A device-wide row: planID is null but written out, which the refusals show is required, and
// updatedAt is absent.
CompanionNotificationPreference row() {
  return {.planID = std::nullopt,
          .category = CompanionAttentionCategory::waiting,
          .enabled = true,
          .preview = CompanionNotificationPreview::detailed};
}

TEST(CompanionNotificationPreferences, RowRefusals) {
  expectRefusals(row(), {
                            {"device-wide", [](object&) {}, kDecoded},
                            {"one plan", [](object& o) { o["planID"] = "github:acme/repo#7"; }, kDecoded},
                            {"updated", [](object& o) { o["updatedAt"] = "2026-01-31T09:05:00Z"; }, kDecoded},
                            {"no plan key", [](object& o) { o.erase("planID"); },
                             "preference.planID is required (null for the device-wide row)"},
                            {"unknown key before missing plan",
                             [](object& o) {
                               // The unknown key is reported before the missing planID, so
                               // unknown-field checks come first.
                               o.erase("planID");
                               o["remove"] = true;
                             },
                             testing::unknownField("remove")},
                            {"empty plan ID", [](object& o) { o["planID"] = ""; }, kNotPlanID},
                            {"issue 0", [](object& o) { o["planID"] = "github:acme/repo#0"; }, kNotPlanID},
                            {"category before plan ID check",
                             [](object& o) {
                               // Decoding the category enum fails before planID's format check is
                               // reached.
                               o["planID"] = "";
                               o["category"] = "urgent";
                             },
                             "cannot initialize from invalid value \"urgent\""},
                            {"no enabled", [](object& o) { o.erase("enabled"); }, "<key not found: enabled>"},
                        });
}

TEST(CompanionNotificationPreferences, DefaultsAndResponseRefusals) {
  expectRefusals(
      CompanionNotificationDefaults{},
      {
          {"off and generic", [](object&) {}, kDecoded},
          {"on and generic", [](object& o) { o["enabled"] = true; }, "defaults.enabled must be false"},
          {"on and detailed",
           [](object& o) {
             o["enabled"] = true;
             o["preview"] = "detailed";
           },
           "defaults.enabled must be false"},
          {"off and detailed", [](object& o) { o["preview"] = "detailed"; }, "defaults.preview must be generic"},
      });
  // One device-wide row plus the default defaults, built only to be edited below.
  CompanionNotificationPreferencesResponse response{.deviceID = "dev_1", .preferences = {row()}};
  auto rows = [](std::size_t count) {
    array list;
    // Every entry is the same row, so the cap counts entries and does not refuse repeats.
    for (std::size_t i = 0; i < count; ++i) list.push_back(boost::json::parse(CompanionWire::encode(row())));
    return list;
  };
  expectRefusals(response, {
                               {"one row", [](object&) {}, kDecoded},
                               {"no rows", [](object& o) { o["preferences"] = array(); }, kDecoded},
                               {"400 rows", [&](object& o) { o["preferences"] = rows(400); }, kDecoded},
                               {"401 rows", [&](object& o) { o["preferences"] = rows(401); },
                                "preferences must contain at most 400 entries"},
                               {"bad device", [](object& o) { o["deviceID"] = "dev_"; },
                                testing::patternMessage("deviceID", "dev_", CompanionPattern::deviceID)},
                               {"bad defaults before bad device",
                                [](object& o) {
                                  // The defaults rule is reported before the bad deviceID.
                                  o["deviceID"] = "dev_";
                                  o["defaults"].as_object()["enabled"] = true;
                                },
                                "defaults.enabled must be false"},
                               {"bad row before bad device",
                                [](object& o) {
                                  o["deviceID"] = "dev_";
                                  // A row's planID error also wins over the bad deviceID; "local:"
                                  // has nothing after its prefix and is refused as not a plan ID.
                                  o["preferences"].as_array()[0].as_object()["planID"] = "local:";
                                },
                                kNotPlanID},
                           });
}

TEST(CompanionNotificationPreferences, UpdateRefusals) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Each case is raw JSON text rather than an edit of a fixture, because the update forms differ
  // in which keys are present at all.
  for (const Case& c : {
           // The rows show that remove may be null or true, and true excuses enabled. planID must
           // be present even as null, with wording of its own for updates, and updatedAt is
           // unknown in an update. planID is checked before the remove rules, and remove false
           // counts as present and fails. A remove entry may not carry enabled or preview, even as
           // null, and enabled null is a platform value-not-found, not the contract's enabled
           // message.
           Case{R"({"planID":null,"category":"task","enabled":true})", kDecoded},
           Case{R"({"planID":"local:a","category":"task","enabled":false,"preview":"generic","remove":null})",
                kDecoded},
           Case{R"({"planID":"local:a","category":"task","remove":true})", kDecoded},
           Case{R"({"category":"task","enabled":true})",
                "preference.planID is required (null updates the device-wide default)"},
           Case{R"({"category":"task","enabled":true,"updatedAt":null})", testing::unknownField("updatedAt")},
           Case{R"({"planID":"local:a","enabled":true})", "<key not found: category>"},
           Case{R"({"planID":"local:","category":"task","remove":false,"preview":null})", kNotPlanID},
           Case{R"({"planID":null,"category":"task","remove":true,"enabled":null})", kRemoveCarries},
           Case{R"({"planID":null,"category":"task","remove":true,"preview":"generic"})", kRemoveCarries},
           Case{R"({"planID":null,"category":"task","remove":false,"enabled":true})",
                "remove, when present, must be true"},
           Case{R"({"planID":null,"category":"task","remove":null})", "enabled is required unless remove is true"},
           Case{R"({"planID":null,"category":"task","preview":"generic"})",
                "enabled is required unless remove is true"},
           Case{R"({"planID":null,"category":"task","enabled":null})", "<value not found: enabled>"},
           Case{R"({"planID":null,"category":"task","enabled":true,"preview":"loud"})",
                "cannot initialize from invalid value \"loud\""},
           Case{R"({"planID":null,"category":"task","remove":"yes"})", "<type mismatch: remove>"},
       }) {
    // Each case is labelled with its own text, so a failure shows which JSON form broke.
    EXPECT_EQ(refusal<CompanionNotificationPreferenceUpdate>(c.text), c.expected) << c.text;
  }

  // A decoded remove entry leaves enabled and preview unset.
  auto removal = CompanionWire::decode<CompanionNotificationPreferenceUpdate>(
      R"({"planID":"local:a","category":"completed","remove":true})");
  EXPECT_EQ(removal, (CompanionNotificationPreferenceUpdate{
                         .planID = "local:a", .category = CompanionAttentionCategory::completed, .remove = true}));
  // remove null decodes as unset, so the result equals an update built without it.
  auto setting = CompanionWire::decode<CompanionNotificationPreferenceUpdate>(
      R"({"planID":null,"category":"task","enabled":false,"remove":null})");
  EXPECT_EQ(setting,
            (CompanionNotificationPreferenceUpdate{.category = CompanionAttentionCategory::task, .enabled = false}));
  // Unset remove and preview are left out on encode, but planID is written as null because its key
  // must be present.
  EXPECT_EQ(CompanionWire::encode(setting), R"({"category":"task","enabled":false,"planID":null})");
}

TEST(CompanionNotificationPreferences, UpdateRequestSize) {
  auto request = [](std::size_t count) {
    array list;
    // Each entry is a minimal device-wide update, and identical entries are accepted.
    for (std::size_t i = 0; i < count; ++i)
      list.push_back(object{{"planID", nullptr}, {"category", "task"}, {"enabled", true}});
    return boost::json::serialize(object{{"preferences", list}});
  };
  const std::string size = "preferences must contain 1...100 entries";
  // Both bounds are inclusive, and an empty request is refused, while a response with no rows is
  // accepted.
  EXPECT_EQ(refusal<CompanionNotificationPreferencesUpdateRequest>(request(0)), size);
  EXPECT_EQ(refusal<CompanionNotificationPreferencesUpdateRequest>(request(1)), kDecoded);
  EXPECT_EQ(refusal<CompanionNotificationPreferencesUpdateRequest>(request(100)), kDecoded);
  EXPECT_EQ(refusal<CompanionNotificationPreferencesUpdateRequest>(request(101)), size);
}

TEST(CompanionNotificationPreferences, EncodesAndRoundTrips) {
  std::vector<std::string_view> categories;
  // This pins the order in which enumNames yields the categories.
  for (const auto& entry : enumNames(CompanionAttentionCategory{})) categories.push_back(entry.name);
  EXPECT_EQ(categories, (std::vector<std::string_view>{"waiting", "blocked", "completed", "task"}));

  EXPECT_EQ(CompanionWire::encode(row()),
            R"({"category":"waiting","enabled":true,"planID":null,"preview":"detailed"})");
  // An empty response still encodes the defaults block and an empty preferences array.
  EXPECT_EQ(CompanionWire::encode(CompanionNotificationPreferencesResponse{.deviceID = "dev_1"}),
            R"({"defaults":{"enabled":false,"preview":"generic"},"deviceID":"dev_1","preferences":[]})");
  CompanionNotificationPreference planRow = row();
  planRow.planID = "local:a";
  planRow.updatedAt = at(1769850000);
  testing::expectRoundTrip(
      CompanionNotificationPreferencesResponse{.deviceID = "dev_1", .preferences = {row(), planRow}});
  // Two updates of the same row are both kept.
  CompanionNotificationPreferenceUpdate off{
      .planID = "local:a", .category = CompanionAttentionCategory::task, .enabled = false};
  // Round-trip equality needs both copies back, so the list must keep duplicates as written.
  testing::expectRoundTrip(CompanionNotificationPreferencesUpdateRequest{.preferences = {off, off}});
  testing::expectRoundTrip(CompanionNotificationPreferenceUpdate{.category = CompanionAttentionCategory::blocked,
                                                                 .enabled = true,
                                                                 .preview = CompanionNotificationPreview::generic});
}

}  // namespace
}  // namespace marlowick::wire
