#pragma once

// The publisher's memory between publish cycles: the numbered events the
// relay has not acknowledged, the plans as last published, and the sending
// state. Every operation works on a copy in memory; CompanionOutboxStore
// loads and saves it whole.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Enum.h"
#include "platform/JsonWriter.h"
#include "platform/Timestamp.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"

namespace marlowick {

struct CompanionOutboxLimits {
  std::int64_t maxPendingEvents = 200;
  std::int64_t maxPendingBytes = 2 * 1024 * 1024;

  bool operator==(const CompanionOutboxLimits&) const = default;
};

enum class CompanionPublisherPause { publisherRevoked, rejected };
std::span<const EnumName<CompanionPublisherPause>> enumNames(CompanionPublisherPause);

// The plan an event is about: the upserted plan's ID or the tombstone's;
// nothing for a resync baseline.
std::optional<std::string> eventPlanID(const wire::CompanionWireEvent& event);
// The same event under another sequence number; its event ID is kept.
wire::CompanionWireEvent renumbered(wire::CompanionWireEvent event, std::int64_t sequence);

struct CompanionOutboxState {
  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::size_t maxEventsPerBatch = 500;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::int64_t nextSequence = 1;
  std::int64_t acknowledgedThroughSequence = 0;
  std::vector<wire::CompanionWireEvent> pending{};                  // in sequence order
  std::map<std::string, wire::CompanionWirePlan> publishedPlans{};  // by wire plan ID
  std::optional<std::string> inFlightBatchID{};
  std::optional<std::int64_t> inFlightThroughSequence{};
  std::int64_t attempt = 0;
  std::optional<Timestamp> nextAttemptAt{};
  std::optional<std::string> lastError{};
  std::optional<CompanionPublisherPause> pausedReason{};
  bool needsResync = false;
  std::optional<std::int64_t> resyncFromSequence{};  // absent: at nextSequence
  std::optional<std::string> lastCursor{};
  std::optional<Timestamp> lastAcceptedAt{};
  CompanionOutboxLimits limits{};  // never written; a loaded state takes its store's

  bool operator==(const CompanionOutboxState&) const = default;

  bool hasWork() const { return !pending.empty() || needsResync; }

  // The in-flight batch's events again while any of them is pending, else the
  // first maxEventsPerBatch pending events.
  std::vector<wire::CompanionWireEvent> nextBatchEvents() const;

  // Records the relay's acceptance through `through`; a number not above the
  // acknowledged one changes nothing. A number above
  // CompanionSequence::maxFromRelay is a malformed answer: it throws
  // CompanionSequenceError and changes nothing.
  void acknowledge(std::int64_t through, std::string cursor, Timestamp at);

  // Appends an incremental diff's events and compacts; with no events only the
  // published plans are replaced.
  void enqueue(std::vector<wire::CompanionWireEvent> events,
               std::map<std::string, wire::CompanionWirePlan> newPublishedPlans, std::int64_t newNextSequence);

  // The queue restarts from a resync stream. Back-off, error and pause stay.
  void replaceWithResync(std::vector<wire::CompanionWireEvent> events,
                         std::map<std::string, wire::CompanionWirePlan> newPublishedPlans, std::int64_t newNextSequence,
                         std::int64_t newAcknowledgedThroughSequence);

  // Keeps only each plan's last event above the frozen boundary (the batch in
  // flight, else the acknowledgement) once the pending list passes a limit,
  // measured with `style`; asks for a resync when that is not enough.
  void compactIfNeeded(const json::JsonStyle& style);

  template <class Fields>
  void fields(Fields& f) {
    f("schemaVersion", schemaVersion, currentSchemaVersion);
    f("nextSequence", nextSequence, 1);
    f("acknowledgedThroughSequence", acknowledgedThroughSequence, 0);
    f("pending", pending, {});
    f("publishedPlans", publishedPlans, {});
    f("inFlightBatchID", inFlightBatchID);
    f("inFlightThroughSequence", inFlightThroughSequence);
    f("attempt", attempt, 0);
    f("nextAttemptAt", nextAttemptAt);
    f("lastError", lastError);
    f("pausedReason", pausedReason);
    f("needsResync", needsResync, false);
    f("resyncFromSequence", resyncFromSequence);
    f("lastCursor", lastCursor);
    f("lastAcceptedAt", lastAcceptedAt);
  }

 private:
  bool isOverLimits(const json::JsonStyle& style) const;
};

}  // namespace marlowick
