/*
 * Shared helpers for the wire tests: fixtures that build valid records, a way to re-encode a
 * record after editing its JSON object, and refusal, which turns any decode outcome into one
 * comparable string. A test takes a valid fixture and edits one or two keys through edited. It
 * then compares refusal's string with a message built by the helpers here, and expectRefusals runs
 * that over a table of EditCase rows.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"
#include "wire/CompanionWire.h"
#include "wire/CompanionWireEvent.h"
#include "wire/CompanionWireModels.h"

namespace marlowick::wire::testing {

inline Timestamp at(std::int64_t unixSeconds) { return timestamp::fromUnixSeconds(unixSeconds); }

// What decoding `text` as T says: the contract's message for a refused rule,
// the kind for the platform's own errors, or "decoded".
template <class T>
std::string refusal(std::string_view text) {
  try {
    CompanionWire::decode<T>(text);
    return "decoded";
  } catch (const json::DecodeError& error) {
    // Platform errors become their kind and coding path in angle brackets, so they read
    // differently from the contract's plain messages, while dataCorrupted carries the contract's
    // own text.
    switch (error.kind()) {
      case json::DecodeErrorKind::keyNotFound:
        return "<key not found: " + error.codingPath() + ">";
      case json::DecodeErrorKind::valueNotFound:
        return "<value not found: " + error.codingPath() + ">";
      case json::DecodeErrorKind::typeMismatch:
        return "<type mismatch: " + error.codingPath() + ">";
      case json::DecodeErrorKind::dataCorrupted:
        return error.problem();
    }
    // Reached only if the error kind is none of the four listed.
    return "unreachable";
  }
}

// The contract's message forms, to spell expectations with.
inline std::string unknownField(std::string_view key) {
  return "unknown field \"" + std::string(key) + "\" is not part of the companion wire contract";
}
inline std::string lengthMessage(std::string_view label, std::int64_t min, std::int64_t max, std::int64_t was) {
  // For example, label title with 1, 80 and 0 gives "title must be 1...80 code points (was 0)".
  return std::string(label) + " must be " + std::to_string(min) + "..." + std::to_string(max) + " code points (was " +
         std::to_string(was) + ")";
}
inline std::string patternMessage(std::string_view label, std::string_view value, std::string_view pattern) {
  return std::string(label) + " \"" + std::string(value) + "\" does not match " + std::string(pattern);
}

template <class T>
void expectRoundTrip(const T& value) {
  std::string text = CompanionWire::encode(value);
  SCOPED_TRACE(text);
  EXPECT_EQ(CompanionWire::decode<T>(text), value);
  // Decoding the pretty form too shows that whitespace does not change the decoded value.
  EXPECT_EQ(CompanionWire::decode<T>(CompanionWire::encode(value, true)), value);
}

// The JSON of `value` after `edit` has changed it.
template <class T>
std::string edited(const T& value, const std::function<void(boost::json::object&)>& edit) {
  // Encoding first makes edits start from the codec's own output; as_object requires the top level
  // to be a JSON object.
  boost::json::value document = boost::json::parse(CompanionWire::encode(value));
  edit(document.as_object());
  // Keys that the edit adds are appended, so the returned text need not be key-sorted.
  return boost::json::serialize(document);
}

// One change to a valid record's JSON, and what decoding then says.
struct EditCase {
  const char* name;
  std::function<void(boost::json::object&)> edit;
  std::string expected;
};

template <class T>
void expectRefusals(const T& valid, const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    std::string text = edited(valid, c.edit);
    EXPECT_EQ(refusal<T>(text), c.expected) << c.name << ": " << text;
  }
}

inline CompanionWireTodo todo(const std::string& id, std::int64_t order) {
  return {.todoID = id, .order = order, .revision = 2, .description = "Write " + id, .status = TodoStatus::pending};
}

inline CompanionWireRun run(const std::string& id) {
  return {.runID = id, .agent = "claude", .status = RunStatus::active, .lastActivityAt = at(1769850000)};
}

inline CompanionWirePlan localPlan(const std::string& planID = "local:plan-1") {
  return {.planID = planID,
          .revision = 3,
          .source = PlanSource::local,
          .title = "Ship the wire",
          .updatedAt = at(1769850300),
          .todos = {todo("t1", 0), todo("t2", 1)},
          .runs = {run("r1")}};
}

inline CompanionWirePlan githubPlan() {
  // Reuses the local plan under a GitHub-style ID and attaches the matching repository and issue
  // number.
  CompanionWirePlan plan = localPlan("github:acme/repo#7");
  plan.source = PlanSource::github;
  plan.github = CompanionGitHubRef{.repository = "acme/repo", .issueNumber = 7};
  return plan;
}

inline std::string eventID(std::int64_t n) { return "ev_" + std::to_string(n); }

inline CompanionWireEvent upsert(std::int64_t sequence, CompanionWirePlan plan = localPlan()) {
  // All event fixtures share one fixed timestamp, and their event ID is derived from the sequence,
  // so ev_3 goes with sequence 3.
  return CompanionPlanUpsertEvent{eventID(sequence), sequence, at(1769850400), std::move(plan)};
}

inline CompanionWireEvent tombstone(std::int64_t sequence, std::string planID = "local:gone") {
  return CompanionPlanTombstoneEvent{eventID(sequence), sequence, at(1769850400), std::move(planID),
                                     CompanionTombstoneReason::deleted};
}

inline CompanionWireEvent baseline(std::int64_t sequence, std::vector<std::string> planIDs = {"local:plan-1"}) {
  return CompanionResyncBaselineEvent{eventID(sequence), sequence, at(1769850400), "rs_1", std::move(planIDs)};
}

}  // namespace marlowick::wire::testing
