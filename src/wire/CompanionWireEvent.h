#pragma once

// The numbered events a publisher sends: a plan upsert, a plan tombstone or a
// resync baseline, each written as one flat object tagged by "type".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Enum.h"
#include "platform/Timestamp.h"
#include "wire/CompanionWireModels.h"

namespace marlowick::wire {

enum class CompanionTombstoneReason { unshared, deleted };
std::span<const EnumName<CompanionTombstoneReason>> enumNames(CompanionTombstoneReason);

// The payloads carry the fields common to every event first. They have no
// JSON form of their own: CompanionWireEvent writes and reads them.
struct CompanionPlanUpsertEvent {
  std::string eventID{};
  std::int64_t sequence = 0;
  Timestamp sourceUpdatedAt{};
  CompanionWirePlan plan{};

  bool operator==(const CompanionPlanUpsertEvent&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("eventID", eventID);
    f("sequence", sequence);
    f("sourceUpdatedAt", sourceUpdatedAt);
    f("plan", plan);
  }
};

struct CompanionPlanTombstoneEvent {
  std::string eventID{};
  std::int64_t sequence = 0;
  Timestamp sourceUpdatedAt{};
  std::string planID{};
  CompanionTombstoneReason reason = CompanionTombstoneReason::unshared;

  bool operator==(const CompanionPlanTombstoneEvent&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("eventID", eventID);
    f("sequence", sequence);
    f("sourceUpdatedAt", sourceUpdatedAt);
    f("planID", planID);
    f("reason", reason);
  }
};

struct CompanionResyncBaselineEvent {
  std::string eventID{};
  std::int64_t sequence = 0;
  Timestamp sourceUpdatedAt{};
  std::string resyncID{};
  std::vector<std::string> planIDs{};

  bool operator==(const CompanionResyncBaselineEvent&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("eventID", eventID);
    f("sequence", sequence);
    f("sourceUpdatedAt", sourceUpdatedAt);
    f("resyncID", resyncID);
    f("planIDs", planIDs);
  }
};

class CompanionWireEvent {
 public:
  using Payload = std::variant<CompanionPlanUpsertEvent, CompanionPlanTombstoneEvent, CompanionResyncBaselineEvent>;

  static constexpr std::string_view planUpsertType = "plan.upsert";
  static constexpr std::string_view planTombstoneType = "plan.tombstone";
  static constexpr std::string_view resyncBaselineType = "resync.baseline";

  CompanionWireEvent() = default;
  CompanionWireEvent(CompanionPlanUpsertEvent event) : payload_(std::move(event)) {}
  CompanionWireEvent(CompanionPlanTombstoneEvent event) : payload_(std::move(event)) {}
  CompanionWireEvent(CompanionResyncBaselineEvent event) : payload_(std::move(event)) {}

  bool operator==(const CompanionWireEvent&) const = default;

  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  const std::string& eventID() const;
  std::int64_t sequence() const;
  std::string_view type() const;
  bool isResyncBaseline() const { return std::holds_alternative<CompanionResyncBaselineEvent>(payload_); }

  void encodeJson(json::JsonWriter& w) const;
  // The common fields are read and checked before the key check, since the
  // allowed keys depend on the type; an unknown type gets no key check.
  static void decodeJson(json::Decoder& d, json::Node v, CompanionWireEvent& into);

 private:
  Payload payload_;
};

}  // namespace marlowick::wire
