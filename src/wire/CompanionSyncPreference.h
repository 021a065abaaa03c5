#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace marlowick::wire {

// How often the companion syncs; the value is the number of minutes.
enum class CompanionSyncInterval : std::int64_t { five = 5, ten = 10, fifteen = 15, thirty = 30 };

inline constexpr std::array kAllCompanionSyncIntervals = {CompanionSyncInterval::five, CompanionSyncInterval::ten,
                                                          CompanionSyncInterval::fifteen,
                                                          CompanionSyncInterval::thirty};

std::int64_t minutes(CompanionSyncInterval interval);
// The interval for 5, 10, 15 or 30; nothing for any other number.
std::optional<CompanionSyncInterval> syncIntervalFromMinutes(std::int64_t minutes);
double seconds(CompanionSyncInterval interval);
// "Every 15 minutes".
std::string label(CompanionSyncInterval interval);

// A workspace's sync interval, read and written on the relay. Unlike the other
// relay messages its decoder ignores keys it does not know.
struct CompanionSyncPreference {
  CompanionSyncInterval intervalMinutes = CompanionSyncInterval::fifteen;

  bool operator==(const CompanionSyncPreference&) const = default;

  void encodeJson(json::JsonWriter& w) const;
  static void decodeJson(json::Decoder& d, json::Node v, CompanionSyncPreference& into);
};

}  // namespace marlowick::wire
