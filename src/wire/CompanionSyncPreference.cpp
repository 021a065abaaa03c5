/*
 * Converts sync intervals to minutes, seconds and labels, and writes and reads the preference as
 * an object with one integer, intervalMinutes. Decoding maps that integer back through
 * kAllCompanionSyncIntervals and fails on any other count.
 */
#include "wire/CompanionSyncPreference.h"

#include <algorithm>

#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

std::int64_t minutes(CompanionSyncInterval interval) { return static_cast<std::int64_t>(interval); }

std::optional<CompanionSyncInterval> syncIntervalFromMinutes(std::int64_t count) {
  // Projects each interval through minutes, so 15 finds fifteen and 20 finds nothing.
  auto found = std::ranges::find(kAllCompanionSyncIntervals, count, minutes);
  if (found == kAllCompanionSyncIntervals.end()) return std::nullopt;
  return *found;
}

double seconds(CompanionSyncInterval interval) { return static_cast<double>(minutes(interval) * 60); }

std::string label(CompanionSyncInterval interval) { return "Every " + std::to_string(minutes(interval)) + " minutes"; }

void CompanionSyncPreference::encodeJson(json::JsonWriter& w) const {
  w.beginObject();
  w.key("intervalMinutes");
  w.integer(minutes(intervalMinutes));
  w.endObject();
}

void CompanionSyncPreference::decodeJson(json::Decoder& d, json::Node v, CompanionSyncPreference& into) {
  CompanionDecoder preference(d, v);
  std::int64_t count = 0;
  preference.read("intervalMinutes", count);
  auto interval = syncIntervalFromMinutes(count);
  if (!interval) {
    // The scope places the failure at the intervalMinutes key; 20 gives "invalid value 20".
    json::Decoder::Scope scope(d, "intervalMinutes");
    d.fail("cannot initialize CompanionSyncInterval from invalid value " + std::to_string(count));
  }
  into.intervalMinutes = *interval;
}

}  // namespace marlowick::wire
