#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/CompanionDecoder.h"
#include "wire/CompanionWire.h"
#include "wire/CompanionWireEvent.h"

namespace marlowick::wire {

// One publish request: a gap-free run of events of one workspace and
// publisher, named by a batch ID that a resend reuses.
struct CompanionPublishBatch {
  static constexpr std::size_t maxEvents = 500;

  std::int64_t schemaVersion = CompanionWire::schemaVersion;
  std::string workspaceID{};
  std::string publisherID{};
  std::string batchID{};
  std::int64_t fromSequence = 0;
  std::int64_t toSequence = 0;
  std::vector<CompanionWireEvent> events{};

  bool operator==(const CompanionPublishBatch&) const = default;

  // The sequences span from the first event to the last (0 and 0 when there
  // are none). Checks nothing.
  static CompanionPublishBatch make(std::string workspaceID, std::string publisherID, std::string batchID,
                                    std::vector<CompanionWireEvent> events);

  bool isResync() const { return !events.empty() && events.front().isResyncBaseline(); }

  // The first rule the batch breaks, or nothing.
  std::optional<std::string> validationProblem() const;

  template <class Fields>
  void fields(Fields& f) {
    f.schemaVersion(schemaVersion);
    f("workspaceID", workspaceID);
    f("publisherID", publisherID);
    f("batchID", batchID);
    f("fromSequence", fromSequence);
    f("toSequence", toSequence);
    f("events", events);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionPublishBatch& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
