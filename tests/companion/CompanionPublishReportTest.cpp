/*
 * Pins the JSON form of publish outcomes, publish reports and publisher status. Each value is
 * encoded in a compact, sorted wire style and compared as text, then decoded back. refusal turns a
 * DecodeError into its kind, coding path and problem, so a failed decode can be checked as a
 * single string. An outcome is an object with one key naming its case. Reports and status leave
 * out absent optionals but require skippedPlans.
 */
#include <gtest/gtest.h>

#include "companion/CompanionPublishReport.h"
#include "companion/CompanionPublisherStatus.h"
#include "companion/CompanionTesting.h"

namespace marlowick {
namespace {

using namespace companiontest;
using Outcome = CompanionPublishOutcome;

// Compact, sorted and unescaped, so that expectations stay on one line; the
// program prints the same members pretty-printed.
const json::JsonStyle kStyle = json::JsonStyle::wire(false);
const json::DecodeOptions kISO{};

template <class T>
std::string text(const T& value) {
  return json::encode(value, kStyle);
}

template <class T>
T decoded(std::string_view json) {
  return json::decodeText<T>(json, kISO);
}

// The decoding error's kind and problem, or "decoded".
template <class T>
std::string refusal(std::string_view json) {
  try {
    decoded<T>(json);
    return "decoded";
  } catch (const json::DecodeError& error) {
    // Indexed by the error's kind, so this list has to follow the order of that enumeration.
    static constexpr const char* kKinds[] = {"corrupted", "key not found", "value not found", "type mismatch"};
    return std::string(kKinds[static_cast<int>(error.kind())]) + " at " + error.codingPath() + ": " + error.problem();
  }
}

// Each case must encode to exactly this text and decode back to an equal value. Payload keys come
// out sorted, so Published{3, 12}, which is 3 sent through sequence 12, prints
// acceptedThroughSequence before sent.
TEST(CompanionPublishOutcome, EachCaseIsOneKeyHoldingItsValues) {
  struct Case {
    Outcome outcome;
    const char* json;
  } cases[] = {
      {Outcome::Disabled{}, R"({"disabled":{}})"},
      {Outcome::NotConfigured{"no publisher token in the Keychain"},
       R"({"notConfigured":{"_0":"no publisher token in the Keychain"}})"},
      {Outcome::Paused{CompanionPublisherPause::rejected}, R"({"paused":{"_0":"rejected"}})"},
      {Outcome::Paused{CompanionPublisherPause::publisherRevoked}, R"({"paused":{"_0":"publisher_revoked"}})"},
      {Outcome::Idle{}, R"({"idle":{}})"},
      {Outcome::BackingOff{at(1769850000)}, R"({"backingOff":{"until":"2026-01-31T09:00:00Z"}})"},
      {Outcome::Published{3, 12}, R"({"published":{"acceptedThroughSequence":12,"sent":3}})"},
      {Outcome::Resynced{4, 40}, R"({"resynced":{"acceptedThroughSequence":40,"sent":4}})"},
      {Outcome::Retrying{2, at(1769850004), "Relay unreachable: timed out"},
       R"({"retrying":{"attempt":2,"nextAttemptAt":"2026-01-31T09:00:04Z","reason":"Relay unreachable: timed out"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.outcome), c.json);
    EXPECT_EQ(decoded<Outcome>(c.json), c.outcome) << c.json;
  }
}

// Extra keys are ignored both inside a case's object and beside the single case key. Two case
// keys, a wrongly capitalised key, or no key at all fail at the root path with the same message.
// Bad payloads report their dotted path.
TEST(CompanionPublishOutcome, DecodingNeedsExactlyOneCaseKey) {
  EXPECT_EQ(decoded<Outcome>(R"({"idle": {"x": 1}})"), Outcome(Outcome::Idle{}));
  EXPECT_EQ(decoded<Outcome>(R"({"idle": {}, "note": 1})"), Outcome(Outcome::Idle{}));
  const std::string wrongCount = "type mismatch at : Invalid number of keys found, expected one.";
  EXPECT_EQ(refusal<Outcome>(R"({"idle": {}, "disabled": {}})"), wrongCount);
  EXPECT_EQ(refusal<Outcome>(R"({"Idle": {}})"), wrongCount);
  EXPECT_EQ(refusal<Outcome>(R"({})"), wrongCount);

  EXPECT_EQ(refusal<Outcome>(R"({"idle": 1})"), "type mismatch at idle: expected an object");
  EXPECT_EQ(refusal<Outcome>(R"({"paused": {"_0": "tired"}})"),
            "corrupted at paused._0: cannot initialize from invalid value \"tired\"");
  EXPECT_EQ(refusal<Outcome>(R"({"published": {"sent": 1}})"),
            "key not found at published.acceptedThroughSequence: missing required key");
  EXPECT_EQ(
      refusal<Outcome>(R"({"retrying": {"attempt": "1", "nextAttemptAt": "2026-01-31T09:00:04Z", "reason": ""}})"),
      "type mismatch at retrying.attempt: expected an integer");
}

// nextEligibilityChangeAt is left out when absent and round-trips when set. skippedPlans must be
// present even though the other fields decode.
TEST(CompanionPublishReport, LeavesOutAnAbsentEligibilityChangeAndReadsItBack) {
  CompanionPublishReport report{.outcome = Outcome::Published{2, 8},
                                .enqueuedEvents = 2,
                                .sentEvents = 2,
                                .pendingEvents = 0,
                                .acknowledgedThroughSequence = 8,
                                .skippedPlans = {{"p1", "it has no title"}, {"p2", "it has no title"}}};
  std::string json = text(report);
  EXPECT_EQ(
      json,
      R"({"acknowledgedThroughSequence":8,"enqueuedEvents":2,"outcome":{"published":{"acceptedThroughSequence":8,"sent":2}},)"
      R"("pendingEvents":0,"sentEvents":2,"skippedPlans":[{"planID":"p1","reason":"it has no title"},)"
      R"({"planID":"p2","reason":"it has no title"}]})");
  EXPECT_EQ(decoded<CompanionPublishReport>(json), report);
  // skippedPlanIDs keeps the order of skippedPlans.
  EXPECT_EQ(report.skippedPlanIDs(), (std::vector<std::string>{"p1", "p2"}));

  report.nextEligibilityChangeAt = at(1769850900);
  EXPECT_EQ(decoded<CompanionPublishReport>(text(report)), report);
  EXPECT_EQ(
      refusal<CompanionPublishReport>(
          R"({"outcome":{"idle":{}},"enqueuedEvents":0,"sentEvents":0,"pendingEvents":0,"acknowledgedThroughSequence":0})"),
      "key not found at skippedPlans: missing required key");
}

// The baseline status has every optional field absent.
CompanionPublisherStatus status() {
  return {.enabled = true,
          .hasPublisherToken = true,
          .sharedPlanIDs = {"a"},
          .activePlanIDs = {"a", "b"},
          .evidenceSummaryPlanIDs = {},
          .includesAskText = false,
          .pendingEvents = 3,
          .acknowledgedThroughSequence = 4,
          .nextSequence = 8,
          .needsResync = false,
          .skippedPlans = {}};
}

// None of the absent optional fields appears in the JSON. When read back, a missing or null
// includesAskText becomes true, a null lastError becomes absent, and unknown keys are ignored.
// skippedPlans is still required.
TEST(CompanionPublisherStatus, LeavesOutAbsentFieldsAndReadsLeniently) {
  CompanionPublisherStatus plain = status();
  std::string json = text(plain);
  for (const char* key :
       {"relayBaseURL", "workspaceID", "publisherID", "pausedReason", "nextAttemptAt", "lastAcceptedAt", "lastError"}) {
    EXPECT_EQ(json.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(decoded<CompanionPublisherStatus>(json), plain);

  CompanionPublisherStatus full = plain;
  full.relayBaseURL = "https://relay.example/x";
  full.workspaceID = "ws_1";
  full.publisherID = "pub_1";
  full.pausedReason = CompanionPublisherPause::rejected;
  full.nextAttemptAt = at(1769850000);
  full.lastAcceptedAt = at(1769849000);
  full.lastError = "Relay returned 409";
  full.skippedPlans = {{"c", "it has no title"}};
  EXPECT_EQ(decoded<CompanionPublisherStatus>(text(full)), full);

  boost::json::object lenient = boost::json::parse(json).as_object();
  lenient.erase("includesAskText");
  lenient["lastError"] = nullptr;
  lenient["unknown"] = 1;
  CompanionPublisherStatus read = decoded<CompanionPublisherStatus>(boost::json::serialize(lenient));
  EXPECT_TRUE(read.includesAskText);
  EXPECT_FALSE(read.lastError);
  lenient["includesAskText"] = nullptr;
  EXPECT_TRUE(decoded<CompanionPublisherStatus>(boost::json::serialize(lenient)).includesAskText);

  lenient.erase("skippedPlans");
  EXPECT_EQ(refusal<CompanionPublisherStatus>(boost::json::serialize(lenient)),
            "key not found at skippedPlans: missing required key");
}

// Only a revoked publisher needs repairing; a rejected pause or no pause does not.
TEST(CompanionPublisherStatus, NeedsRepairOnlyWhenTheRelayRevokedThePublisher) {
  CompanionPublisherStatus s = status();
  EXPECT_FALSE(s.needsRepair());
  s.pausedReason = CompanionPublisherPause::rejected;
  EXPECT_FALSE(s.needsRepair());
  s.pausedReason = CompanionPublisherPause::publisherRevoked;
  EXPECT_TRUE(s.needsRepair());
}

}  // namespace
}  // namespace marlowick
