/*
 * Encodes and decodes the tagged publisher events. Accessors reach the common fields through
 * std::visit on the payload variant, and type maps the variant index to its tag. Encoding writes
 * the tag and then the payload's fields into one object. Decoding reads the tag and common fields
 * and checks eventID and sequence. It then picks the payload by tag, refuses keys that payload
 * does not allow, and reads and checks the payload's own fields.
 */
#include "wire/CompanionWireEvent.h"

#include <unordered_set>

#include "wire/CompanionPattern.h"

namespace marlowick::wire {

std::span<const EnumName<CompanionTombstoneReason>> enumNames(CompanionTombstoneReason) {
  static constexpr EnumName<CompanionTombstoneReason> kNames[] = {{CompanionTombstoneReason::unshared, "unshared"},
                                                                  {CompanionTombstoneReason::deleted, "deleted"}};
  return kNames;
}

namespace {

// The allowed keys of an event whose type selected Payload.
template <class Payload>
std::span<const std::string_view> eventKeys() {
  return taggedRecordKeys<Payload>("type");
}

// False at the first entry that is not a plan ID or repeats an earlier one; an empty list passes.
// ["local:a", "local:a"] fails on the second entry.
bool areUniquePlanIDs(const std::vector<std::string>& planIDs) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& planID : planIDs) {
    if (!CompanionPattern::isPlanID(planID) || !seen.insert(planID).second) return false;
  }
  return true;
}

}  // namespace

const std::string& CompanionWireEvent::eventID() const {
  // The reference points into payload_ and lasts only while the event is neither changed nor
  // destroyed.
  return std::visit([](const auto& event) -> const std::string& { return event.eventID; }, payload_);
}

std::int64_t CompanionWireEvent::sequence() const {
  return std::visit([](const auto& event) { return event.sequence; }, payload_);
}

std::string_view CompanionWireEvent::type() const {
  // Indexed by the variant's alternative order, so index 1, a tombstone, gives "plan.tombstone";
  // both orders must change together.
  static constexpr std::string_view kTypes[] = {planUpsertType, planTombstoneType, resyncBaselineType};
  return kTypes[payload_.index()];
}

void CompanionWireEvent::encodeJson(json::JsonWriter& w) const {
  w.beginObject();
  w.key("type");
  w.string(type());
  // The payload's fields share the object with the tag, which keeps the form flat.
  std::visit([&w](const auto& event) { writeFields(w, event); }, payload_);
  w.endObject();
}

void CompanionWireEvent::decodeJson(json::Decoder& d, json::Node v, CompanionWireEvent& into) {
  CompanionDecoder event(d, v);
  std::string type;
  event.read("type", type);
  std::string eventID;
  std::int64_t sequence = 0;
  Timestamp sourceUpdatedAt;
  event.read("eventID", eventID);
  event.read("sequence", sequence);
  event.read("sourceUpdatedAt", sourceUpdatedAt);
  // These run before the type dispatch, so an event of unknown type still has its eventID and
  // sequence checked.
  event.require(eventID, CompanionPattern::eventID, "eventID");
  event.require(sequence >= 1, "sequence must be >= 1");

  if (type == planUpsertType) {
    CompanionPlanUpsertEvent upsert{std::move(eventID), sequence, sourceUpdatedAt, {}};
    event.rejectUnknownKeys(eventKeys<CompanionPlanUpsertEvent>());
    event.read("plan", upsert.plan);
    into = std::move(upsert);
  } else if (type == planTombstoneType) {
    CompanionPlanTombstoneEvent tombstone{std::move(eventID), sequence, sourceUpdatedAt, {}, {}};
    event.rejectUnknownKeys(eventKeys<CompanionPlanTombstoneEvent>());
    event.read("planID", tombstone.planID);
    event.require(CompanionPattern::isPlanID(tombstone.planID), "tombstone planID is not a plan ID");
    event.read("reason", tombstone.reason);
    into = std::move(tombstone);
  } else if (type == resyncBaselineType) {
    CompanionResyncBaselineEvent baseline{std::move(eventID), sequence, sourceUpdatedAt, {}, {}};
    event.rejectUnknownKeys(eventKeys<CompanionResyncBaselineEvent>());
    event.read("resyncID", baseline.resyncID);
    event.read("planIDs", baseline.planIDs);
    event.require(baseline.resyncID, CompanionPattern::resyncID, "resyncID");
    event.require(areUniquePlanIDs(baseline.planIDs), "resync planIDs must be unique plan IDs");
    into = std::move(baseline);
  } else {
    event.fail("unknown event type " + type);
  }
}

}  // namespace marlowick::wire
