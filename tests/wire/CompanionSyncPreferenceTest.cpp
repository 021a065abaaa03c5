/*
 * Checks that the sync preference decodes only the supported intervals, and checks each interval's
 * seconds, label, encoding and round trip.
 */
#include <gtest/gtest.h>

#include "wire/CompanionSyncPreference.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using testing::refusal;

TEST(CompanionSyncPreference, DecodesOnlyTheFourIntervals) {
  struct Case {
    const char* text;
    std::string expected;
  };
  for (const Case& c : {
           // Only 5, 10, 15 and 30 minutes map to an interval; 20 and 0 are refused. Unlike the
           // other wire types, an unknown key such as "note" is accepted here. A null value and a
           // missing key give different messages.
           Case{R"({"intervalMinutes":10})", "decoded"},
           Case{R"({"intervalMinutes":30,"note":"x"})", "decoded"},
           Case{R"({"intervalMinutes":20})", "cannot initialize CompanionSyncInterval from invalid value 20"},
           Case{R"({"intervalMinutes":0})", "cannot initialize CompanionSyncInterval from invalid value 0"},
           Case{R"({"intervalMinutes":"10"})", "<type mismatch: intervalMinutes>"},
           Case{R"({"intervalMinutes":null})", "<value not found: intervalMinutes>"},
           Case{R"({})", "<key not found: intervalMinutes>"},
       }) {
    EXPECT_EQ(refusal<CompanionSyncPreference>(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(CompanionWire::decode<CompanionSyncPreference>(R"({"intervalMinutes":30,"note":"x"})").intervalMinutes,
            CompanionSyncInterval::thirty);
}

TEST(CompanionSyncPreference, IntervalsSecondsAndLabels) {
  EXPECT_EQ(syncIntervalFromMinutes(5), CompanionSyncInterval::five);
  // Six minutes is not an interval, so the lookup gives an empty result rather than a nearby
  // interval.
  EXPECT_FALSE(syncIntervalFromMinutes(6));
  EXPECT_EQ(seconds(CompanionSyncInterval::ten), 600.0);
  EXPECT_EQ(label(CompanionSyncInterval::ten), "Every 10 minutes");
  EXPECT_EQ(label(CompanionSyncInterval::five), "Every 5 minutes");
  EXPECT_EQ(CompanionWire::encode(CompanionSyncPreference{CompanionSyncInterval::fifteen}),
            R"({"intervalMinutes":15})");
  // kAllCompanionSyncIntervals runs from shortest to longest: 5, 10, 15 and 30 minutes give 300,
  // 600, 900 and 1800 seconds.
  std::vector<double> all;
  for (CompanionSyncInterval interval : kAllCompanionSyncIntervals) {
    all.push_back(seconds(interval));
    testing::expectRoundTrip(CompanionSyncPreference{interval});
  }
  EXPECT_EQ(all, (std::vector<double>{300, 600, 900, 1800}));
}

}  // namespace
}  // namespace marlowick::wire
