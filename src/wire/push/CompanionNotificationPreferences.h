/*
 * Declares a device's notification preferences as they travel. A response pairs the device ID with
 * fixed defaults and up to 400 stored rows, and an update request carries 1 to 100 edits. Each row
 * names a planID, which is null for the device-wide row, and a category. An update entry either
 * sets enabled, and perhaps preview, for such a row, or removes the row.
 */
#pragma once

// A paired device's choices about push notifications: rows per category,
// device-wide (no plan ID) or for one plan, beside fixed defaults.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"

namespace marlowick::wire {

// All values in declaration order: enumNames(CompanionAttentionCategory{}).
enum class CompanionAttentionCategory { waiting, blocked, completed, task };
std::span<const EnumName<CompanionAttentionCategory>> enumNames(CompanionAttentionCategory);

enum class CompanionNotificationPreview { generic, detailed };
std::span<const EnumName<CompanionNotificationPreview>> enumNames(CompanionNotificationPreview);

// One stored row; its check validates only planID.
struct CompanionNotificationPreference {
  std::optional<std::string> planID{};  // absent: the device-wide row
  CompanionAttentionCategory category = CompanionAttentionCategory::waiting;
  bool enabled = false;
  CompanionNotificationPreview preview = CompanionNotificationPreview::generic;
  // Optional; check sets no rule for it.
  std::optional<Timestamp> updatedAt{};

  bool operator==(const CompanionNotificationPreference&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f.presentOrNull("planID", planID, "preference.planID is required (null for the device-wide row)");
    f("category", category);
    f("enabled", enabled);
    f("preview", preview);
    f("updatedAt", updatedAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationPreference& into) {
    decodeRecord(d, v, into);
  }
};

// Fixed on the wire (off, generic); only the decoder insists on it.
struct CompanionNotificationDefaults {
  bool enabled = false;
  CompanionNotificationPreview preview = CompanionNotificationPreview::generic;

  bool operator==(const CompanionNotificationDefaults&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("enabled", enabled);
    f("preview", preview);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationDefaults& into) {
    decodeRecord(d, v, into);
  }
};

struct CompanionNotificationPreferencesResponse {
  // Bound on preferences, applied by requireAtMost in check.
  static constexpr std::size_t maxPreferences = 400;

  std::string deviceID{};
  CompanionNotificationDefaults defaults{};
  std::vector<CompanionNotificationPreference> preferences{};

  bool operator==(const CompanionNotificationPreferencesResponse&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("deviceID", deviceID);
    f("defaults", defaults);
    f("preferences", preferences);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationPreferencesResponse& into) {
    decodeRecord(d, v, into);
  }
};

// Sets a row ("enabled", perhaps "preview") or, with "remove": true, removes it.
struct CompanionNotificationPreferenceUpdate {
  std::optional<std::string> planID{};  // absent: the device-wide row
  CompanionAttentionCategory category = CompanionAttentionCategory::waiting;
  // Set on every decoded entry without remove, and absent on removal entries.
  std::optional<bool> enabled{};
  // Optional even when an entry sets a row.
  std::optional<CompanionNotificationPreview> preview{};
  // Decodes only as absent or true; true marks the entry as a removal.
  std::optional<bool> remove{};

  bool operator==(const CompanionNotificationPreferenceUpdate&) const = default;

  // The encoder's list; decoding depends on "remove" and is written by hand.
  template <class Fields>
  void fields(Fields& f) {
    // The encoder treats planID as nullable, while the decoder reads it with readPresentOrNull,
    // which requires the key to appear.
    f.nullable("planID", planID);
    f("category", category);
    f("enabled", enabled);
    f("preview", preview);
    f("remove", remove);
  }
  // There is no check member, because the rules that depend on remove run inside decodeJson.
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationPreferenceUpdate& into);
};

struct CompanionNotificationPreferencesUpdateRequest {
  // Upper bound on entries; check also refuses an empty list.
  static constexpr std::size_t maxUpdates = 100;

  std::vector<CompanionNotificationPreferenceUpdate> preferences{};

  bool operator==(const CompanionNotificationPreferencesUpdateRequest&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("preferences", preferences);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionNotificationPreferencesUpdateRequest& into) {
    decodeRecord(d, v, into);
  }
};

}  // namespace marlowick::wire
