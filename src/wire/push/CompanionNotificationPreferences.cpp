/*
 * Gives wire spellings for attention categories and previews, and checks preference records: a
 * planID, when given, must be a plan ID, the defaults must be off and generic, and list sizes are
 * bounded. Update entries are decoded by hand, because the keys an entry may carry depend on
 * remove.
 */
#include "wire/push/CompanionNotificationPreferences.h"

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionAttentionCategory>> enumNames(CompanionAttentionCategory) {
  static constexpr EnumName<CompanionAttentionCategory> kNames[] = {
      {CompanionAttentionCategory::waiting, "waiting"},
      {CompanionAttentionCategory::blocked, "blocked"},
      {CompanionAttentionCategory::completed, "completed"},
      {CompanionAttentionCategory::task, "task"},
  };
  return kNames;
}

std::span<const EnumName<CompanionNotificationPreview>> enumNames(CompanionNotificationPreview) {
  static constexpr EnumName<CompanionNotificationPreview> kNames[] = {
      {CompanionNotificationPreview::generic, "generic"},
      {CompanionNotificationPreview::detailed, "detailed"},
  };
  return kNames;
}

namespace {

// Shared by stored preferences and update entries; an absent planID, meaning the device-wide row,
// passes.
void requirePlanID(const CompanionDecoder& d, const std::optional<std::string>& planID) {
  if (planID) d.require(CompanionPattern::isPlanID(*planID), "preference.planID is not a plan ID");
}

}  // namespace

void CompanionNotificationPreference::check(const CompanionDecoder& d) const { requirePlanID(d, planID); }

void CompanionNotificationDefaults::check(const CompanionDecoder& d) const {
  d.require(!enabled, "defaults.enabled must be false");
  d.require(preview == CompanionNotificationPreview::generic, "defaults.preview must be generic");
}

void CompanionNotificationPreferencesResponse::check(const CompanionDecoder& d) const {
  d.require(deviceID, CompanionPattern::deviceID, "deviceID");
  d.requireAtMost(preferences.size(), maxPreferences, "preferences");
}

void CompanionNotificationPreferenceUpdate::decodeJson(json::Decoder& d, json::Node v,
                                                       CompanionNotificationPreferenceUpdate& into) {
  // Reads into a local record and moves it into into only at the end, after every read and require
  // has run.
  CompanionDecoder update(d, v);
  update.rejectUnknownKeys(recordKeys<CompanionNotificationPreferenceUpdate>());
  CompanionNotificationPreferenceUpdate read;
  update.readPresentOrNull("planID", read.planID,
                           "preference.planID is required (null updates the device-wide default)");
  update.read("category", read.category);
  requirePlanID(update, read.planID);
  update.read("remove", read.remove);
  // An absent remove sets a row, so enabled is required and preview is optional. Any remove that
  // is present takes the else branch, so "remove": false fails there instead of meaning a set.
  if (!read.remove) {
    update.require(update.has("enabled"), "enabled is required unless remove is true");
    bool enabled = false;
    update.read("enabled", enabled);
    read.enabled = enabled;
    update.read("preview", read.preview);
  } else {
    update.require(*read.remove, "remove, when present, must be true");
    // For example, {"planID": null, "category": "waiting", "remove": true} removes the device-wide
    // waiting row and may carry nothing more.
    update.require(!update.has("enabled") && !update.has("preview"),
                   "a remove entry must not also carry enabled or preview");
  }
  into = std::move(read);
}

void CompanionNotificationPreferencesUpdateRequest::check(const CompanionDecoder& d) const {
  // Both bounds are inclusive: an empty list fails, and so does one with 101 entries.
  d.require(!preferences.empty() && preferences.size() <= maxUpdates, "preferences must contain 1...100 entries");
}

}  // namespace marlowick::wire
