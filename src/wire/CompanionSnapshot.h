#pragma once

// The relay's folded state of a workspace, as its readers receive it: the
// plans currently published and the plans withdrawn, with the relay's cursor.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Timestamp.h"
#include "wire/CompanionDecoder.h"
#include "wire/CompanionWire.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"

namespace marlowick::wire {

struct CompanionSnapshotPlan {
  CompanionWirePlan plan{};
  std::int64_t sequence = 0;  // of the event that last set the plan
  Timestamp sourceUpdatedAt{};
  Timestamp relayReceivedAt{};

  bool operator==(const CompanionSnapshotPlan&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("plan", plan);
    f("sequence", sequence);
    f("sourceUpdatedAt", sourceUpdatedAt);
    f("relayReceivedAt", relayReceivedAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionSnapshotPlan& into) { decodeRecord(d, v, into); }
};

struct CompanionSnapshotTombstone {
  std::string planID{};
  CompanionTombstoneReason reason = CompanionTombstoneReason::unshared;
  std::int64_t sequence = 0;  // of the tombstone event
  Timestamp sourceUpdatedAt{};
  Timestamp relayReceivedAt{};

  bool operator==(const CompanionSnapshotTombstone&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("reason", reason);
    f("sequence", sequence);
    f("sourceUpdatedAt", sourceUpdatedAt);
    f("relayReceivedAt", relayReceivedAt);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionSnapshotTombstone& into) { decodeRecord(d, v, into); }
};

// No limit on the entries, no order among them; a plan ID may occur in both lists.
struct CompanionSnapshot {
  std::int64_t schemaVersion = CompanionWire::schemaVersion;
  std::string cursor{};
  std::vector<CompanionSnapshotPlan> plans{};
  std::vector<CompanionSnapshotTombstone> tombstones{};

  bool operator==(const CompanionSnapshot&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f.schemaVersion(schemaVersion);
    f("cursor", cursor);
    f("plans", plans);
    f("tombstones", tombstones);
  }
  void check(const CompanionDecoder& d) const;
  void encodeJson(json::JsonWriter& w) const { encodeRecord(w, *this); }
  static void decodeJson(json::Decoder& d, json::Node v, CompanionSnapshot& into) { decodeRecord(d, v, into); }
};

}  // namespace marlowick::wire
