/*
 * Validates a decoded push payload one field at a time. Each rule is handed to the decoder
 * together with the field name or the message to report. Optional fields are checked only when
 * present. The plan title is also tied to the preview mode.
 */
#include "wire/push/CompanionPushPayload.h"

#include "wire/CompanionPattern.h"
#include "wire/push/CompanionPushPattern.h"

namespace marlowick::wire {

void CompanionPushPayload::check(const CompanionDecoder& d) const {
  d.require(jobID, CompanionPushPattern::jobID, "jobID");
  // The list is checked only when present: at most 20 entries, each matching the episode ID
  // pattern.
  if (episodeIDs) d.requireIDList(*episodeIDs, maxEpisodeIDs, CompanionPushPattern::episodeID, "episodeIDs");
  d.require(CompanionPattern::isPlanID(planID), "planID");
  d.requireLength(title, 1, titleMaxLength, "title");
  d.require(!CompanionPattern::contains(title, CompanionPushPattern::pushTextForbidden),
            "title must not contain a path, an @, or a URL scheme");
  d.requireLength(body, 1, bodyMaxLength, "body");
  d.require(!CompanionPattern::contains(body, CompanionPushPattern::pushTextForbidden),
            "body must not contain a path, an @, or a URL scheme");
  if (planTitle) {
    d.requireLength(*planTitle, 1, planTitleMaxLength, "planTitle");
    d.require(!CompanionPattern::contains(*planTitle, CompanionPushPattern::planTitleForbidden),
              "planTitle must not look like a path, a drive letter, a URL, or contain \"..\"");
  }
  // A generic preview with a planTitle fails, and so does a detailed preview without one.
  d.require(planTitle.has_value() == (preview == CompanionNotificationPreview::detailed),
            "planTitle is required exactly when preview is detailed");
  // Length is counted in code points, not bytes, so a three-byte character such as an em dash
  // counts once toward the 300.
  d.require(CompanionWire::codePointLength(path) <= pathMaxLength, "path must be at most 300 code points");
  d.require(path, CompanionPushPattern::appPath, "path");
  // A path that matches the route pattern is still refused if it holds "..".
  d.require(path.find("..") == std::string::npos, "path must not contain \"..\"");
  // The range is inclusive: 0 is allowed, and so is exactly 2419200.
  if (ttlSeconds) d.require(*ttlSeconds >= 0 && *ttlSeconds <= maxTTLSeconds, "ttlSeconds out of range");
  if (deliveryID) d.require(*deliveryID, CompanionPushPattern::deliveryID, "deliveryID");
}

}  // namespace marlowick::wire
