/*
 * Records where the session watcher stands in one run's transcript and in what condition, together
 * with the fixed status texts a watch may show. The run ID doubles as the record's identity.
 * fields() lists every member under its own name for reading and writing. status holds one of the
 * named constants or a text built by cannotWatch(), which isCannotWatch() recognises by its prefix
 * alone.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/SessionObservation.h"
#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick {

// Where the session watcher stands in one linked run's transcript.
struct SessionWatch {
  std::string runID;
  std::string sourcePath;
  SessionFormat format = SessionFormat::codex;
  std::string sessionID;
  std::optional<std::string> agentID;
  // Read position in the source; a new watch starts at 0.
  std::uint64_t offset = 0;
  std::string fileIdentity;
  std::string anchor;
  // One of the SessionWatchStatus texts below, or a cannotWatch() result.
  std::string status;
  std::optional<Timestamp> lastObservedAt;
  std::optional<std::string> lastSummary;

  bool operator==(const SessionWatch&) const = default;

  // The watch has no ID of its own; the run's ID stands in for it.
  const std::string& id() const { return runID; }

  template <class Fields>
  void fields(Fields& f) {
    f("runID", runID);
    f("sourcePath", sourcePath);
    f("format", format);
    f("sessionID", sessionID);
    f("agentID", agentID);
    f("offset", offset);
    f("fileIdentity", fileIdentity);
    f("anchor", anchor);
    f("status", status);
    f("lastObservedAt", lastObservedAt);
    f("lastSummary", lastSummary);
  }
};

// The only texts a watch's status takes.
namespace SessionWatchStatus {
inline constexpr std::string_view kWaiting = "Watching \u2014 waiting for new session output";
inline constexpr std::string_view kStopped = "Stopped \u2014 run is not active";
inline constexpr std::string_view kWatching = "Watching session output";
inline constexpr std::string_view kSkippedMalformed = "Watching \u2014 skipped a malformed record";
inline constexpr std::string_view kAwaitingComplete = "Watching \u2014 awaiting a complete session record";
inline constexpr std::string_view kSourceReset =
    "Source replaced/truncated \u2014 watching new output; history skipped";
inline constexpr std::string_view kRecovered = "Watching \u2014 source recovered";
// Kept without the trailing space, which cannotWatch() adds. isCannotWatch() matches on this
// prefix alone, so a bare "Cannot watch:" also counts as a failure.
inline constexpr std::string_view kCannotWatchPrefix = "Cannot watch:";

// "Cannot watch: " followed by the failure's description.
std::string cannotWatch(std::string_view description);
bool isCannotWatch(std::string_view status);
}  // namespace SessionWatchStatus

}  // namespace marlowick
