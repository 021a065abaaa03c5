#pragma once

// The data of one push notification to a paired phone. Its visible texts
// carry no paths, e-mail-like strings or web addresses, and its path stays
// inside the app's own routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"
#include "wire/CompanionWire.h"
#include "wire/push/CompanionNotificationPreferences.h"

namespace marlowick::wire {

struct CompanionPushPayload {
  static constexpr std::size_t maxEpisodeIDs = 20;
  static constexpr std::int64_t titleMaxLength = 80;
  static constexpr std::int64_t bodyMaxLength = 160;
  static constexpr std::int64_t planTitleMaxLength = 200;
  static constexpr std::int64_t pathMaxLength = 300;
  static constexpr std::int64_t maxTTLSeconds = 2419200;  // 28 days

  std::int64_t schemaVersion = CompanionWire::schemaVersion;
  std::string jobID{};
  std::optional<std::vector<std::string>> episodeIDs{};
  std::string planID{};
  CompanionAttentionCategory category = CompanionAttentionCategory::waiting;
  CompanionNotificationPreview preview = CompanionNotificationPreview::generic;
  std::string title{};
  std::string body{};
  std::optional<std::string> planTitle{};  // exactly with a detailed preview
  std::string path{};                      // the in-app route to open
  Timestamp sentAt{};
  std::optional<std::int64_t> ttlSeconds{};
  std::optional<std::string> deliveryID{};

  bool operator==(const CompanionPushPayload&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f.schemaVersion(schemaVersion);
    f("jobID", jobID);
    f("episodeIDs", episodeIDs);
    f("planID", planID);
    f("category", category);
    f("preview", preview);
    f("title", title);
    f("body", body);
    f("planTitle", planTitle);
    f("path", path);
    f("sentAt", sentAt);
    f("ttlSeconds", ttlSeconds);
    f("deliveryID", deliveryID);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPushPayload& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
