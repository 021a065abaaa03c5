/*
 * Checks CompanionPublishBatch across three steps. make fills in the schema version and takes the
 * sequence span from the first and last events. validationProblem returns the first problem it
 * finds, in a fixed order: event count, span coverage, consecutive sequences, baseline position,
 * duplicate event IDs. Decoding first refuses unknown keys and then the schema version, before
 * other fields. The cases show that event checks run while the events are read, ahead of the ID
 * patterns, and that the sent span is checked against the events without being recomputed. Round
 * trips cover every event kind.
 */
#include <gtest/gtest.h>

#include <limits>

#include "wire/CompanionPublishBatch.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::object;
using testing::refusal;

// Fixes the workspace, publisher and batch IDs so that cases differ only in their events.
CompanionPublishBatch batchOf(std::vector<CompanionWireEvent> events) {
  return CompanionPublishBatch::make("ws_1", "pub_1", "b_1", std::move(events));
}

// Makes count tombstones with consecutive sequences from "from" to from+count-1.
std::vector<CompanionWireEvent> tombstones(std::int64_t from, std::size_t count) {
  std::vector<CompanionWireEvent> events;
  for (std::size_t i = 0; i < count; ++i) events.push_back(testing::tombstone(from + std::int64_t(i)));
  return events;
}

TEST(CompanionPublishBatch, MakeSpansItsEvents) {
  // With no events, make still sets schemaVersion 1 and a span of 0...0.
  CompanionPublishBatch empty = batchOf({});
  EXPECT_EQ(empty.schemaVersion, 1);
  EXPECT_EQ(empty.fromSequence, 0);
  EXPECT_EQ(empty.toSequence, 0);
  EXPECT_FALSE(empty.isResync());
  // The span runs from the first event's sequence to the last one's, here 5...6. A leading
  // baseline makes the batch a resync, and an upsert alone does not.
  CompanionPublishBatch resync = batchOf({testing::baseline(5), testing::upsert(6)});
  EXPECT_EQ(resync.fromSequence, 5);
  EXPECT_EQ(resync.toSequence, 6);
  EXPECT_TRUE(resync.isResync());
  EXPECT_FALSE(batchOf({testing::upsert(6)}).isResync());
}

TEST(CompanionPublishBatch, ValidationProblemsInOrder) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Overrides the span that make derived, to test spans that do not match the events.
  auto with = [](std::vector<CompanionWireEvent> events, std::int64_t from, std::int64_t to) {
    CompanionPublishBatch batch = batchOf(std::move(events));
    batch.fromSequence = from;
    batch.toSequence = to;
    return batch;
  };
  // The batch has 501 events, with sequence 1 repeated. The count refusal is expected, so the
  // count is checked before sequences.
  std::vector<CompanionWireEvent> duplicates = tombstones(1, 501);
  duplicates[1] = testing::tombstone(1);
  // The second tombstone is given the first one's eventID while the sequences stay 1 and 2, so
  // only the duplicate-ID check can fire.
  std::vector<CompanionWireEvent> sameID = tombstones(1, 2);
  std::get<CompanionPlanTombstoneEvent>(sameID[1].payload()).eventID = "ev_1";
  const std::string count = "a batch carries 1...500 events";
  const std::string cover = "fromSequence...toSequence must cover exactly the events";
  struct Case {
    const char* name;
    CompanionPublishBatch batch;
    std::optional<std::string> problem;
  };
  for (const Case& c : {
           // Among the cases: 5, 6, 8 with span 5...7 covers three sequences for three events, so
           // the gap is what gets reported. The same events with span 5...8 cover four sequences
           // for three events, which fails coverage first. The spans 1...min and 1...max are
           // refused as not covering one event. One event at the signed maximum is valid, but two
           // there in a one-wide span are not.
           Case{"empty", batchOf({}), count},
           Case{"500 events", batchOf(tombstones(1, 500)), std::nullopt},
           Case{"501 events with duplicates", batchOf(duplicates), count},
           Case{"sequence 0", batchOf({testing::tombstone(0)}), cover},
           Case{"5, 6, 8 up to 7", with({testing::upsert(5), testing::upsert(6), testing::upsert(8)}, 5, 7),
                "event sequences must be consecutive"},
           Case{"5, 6, 8 up to 8", batchOf({testing::upsert(5), testing::upsert(6), testing::upsert(8)}), cover},
           Case{"span overflows", with({testing::upsert(1)}, 1, kMin), cover},
           Case{"span too wide", with({testing::upsert(1)}, 1, kMax), cover},
           Case{"at the top of the range", batchOf({testing::upsert(kMax)}), std::nullopt},
           Case{"two at the top", with({testing::upsert(kMax), testing::upsert(kMax)}, kMax, kMax), cover},
           Case{"baseline first", batchOf({testing::baseline(3), testing::upsert(4), testing::upsert(5)}),
                std::nullopt},
           Case{"baseline second", batchOf({testing::upsert(3), testing::baseline(4)}),
                "resync.baseline may only be the first event"},
           Case{"same event ID", batchOf(sameID), "duplicate eventID"},
       }) {
    // An empty optional means the batch passed every check.
    EXPECT_EQ(c.batch.validationProblem(), c.problem) << c.name;
  }
}

TEST(CompanionPublishBatch, DecodingRefusalsInOrder) {
  // A valid resync batch: baseline at sequence 3, upsert at 4.
  const CompanionPublishBatch valid = batchOf({testing::baseline(3), testing::upsert(4)});
  const std::string suffix64(64, 'x');
  // Builds the quoted-value form of a pattern refusal.
  auto pattern = [](const char* label, const std::string& value, const char* expression) {
    return std::string(label) + " \"" + value + "\" does not match " + expression;
  };
  struct Case {
    const char* name;
    std::function<void(object&)> edit;
    std::string expected;
  };
  for (const Case& c : {
           Case{"valid", [](object&) {}, "decoded"},
           Case{"64-character suffixes",
                [&](object& o) {
                  o["workspaceID"] = "ws_" + suffix64;
                  o["publisherID"] = "pub_" + suffix64;
                  // "-_" plus 62 x's is a 64-character suffix, showing "-" and "_" are allowed.
                  o["batchID"] = "b_-_" + suffix64.substr(2);
                },
                "decoded"},
           Case{"extra key before version",
                [](object& o) {
                  // An unknown key is reported ahead of an unsupported schema version.
                  o["schemaVersion"] = 2;
                  o["cursor"] = "c_1";
                },
                "unknown field \"cursor\" is not part of the companion wire contract"},
           Case{"version before patterns",
                [](object& o) {
                  // The schema version is checked before the ID patterns.
                  o["schemaVersion"] = 2;
                  o["workspaceID"] = "x";
                },
                "unsupported schemaVersion 2"},
           Case{"version before other fields",
                [](object& o) {
                  // The version is refused even though events is missing, so it comes before any
                  // other field is read.
                  o["schemaVersion"] = 0;
                  o.erase("events");
                },
                "unsupported schemaVersion 0"},
           Case{"version as text", [](object& o) { o["schemaVersion"] = "1"; }, "<type mismatch: schemaVersion>"},
           Case{"empty workspace suffix", [](object& o) { o["workspaceID"] = "ws_"; },
                pattern("workspaceID", "ws_", "^ws_[A-Za-z0-9_-]{1,64}$")},
           Case{"65-character workspace suffix", [&](object& o) { o["workspaceID"] = "ws_x" + suffix64; },
                pattern("workspaceID", "ws_x" + suffix64, "^ws_[A-Za-z0-9_-]{1,64}$")},
           Case{"publisher before batch",
                [](object& o) {
                  o["publisherID"] = "pub_";
                  o["batchID"] = "b_";
                },
                pattern("publisherID", "pub_", "^pub_[A-Za-z0-9_-]{1,64}$")},
           Case{"batch ID", [](object& o) { o["batchID"] = "b_a.b"; },
                pattern("batchID", "b_a.b", "^b_[A-Za-z0-9_-]{1,64}$")},
           Case{"events read before patterns",
                [](object& o) {
                  // The workspace ID is also bad, yet the event's sequence refusal wins. Event
                  // checks run while the events are read, before the ID patterns.
                  o["workspaceID"] = "x";
                  o["events"].as_array()[1].as_object()["sequence"] = 0;
                },
                "sequence must be >= 1"},
           Case{"sequences kept as sent", [](object& o) { o["toSequence"] = 5; },
                "fromSequence...toSequence must cover exactly the events"},
           Case{"baseline second",
                [](object& o) {
                  // Swaps the sequence values and then the events, so the sequences stay 3 then 4
                  // and only the baseline's position is wrong.
                  boost::json::array& events = o["events"].as_array();
                  std::swap(events[0].as_object()["sequence"], events[1].as_object()["sequence"]);
                  std::swap(events[0], events[1]);
                },
                "resync.baseline may only be the first event"},
       }) {
    // Encodes the valid batch, applies the case's edit to its JSON object and returns the text to
    // decode.
    std::string text = testing::edited(valid, c.edit);
    EXPECT_EQ(refusal<CompanionPublishBatch>(text), c.expected) << c.name << ": " << text;
  }
}

TEST(CompanionPublishBatch, RoundTrips) {
  // Covers a baseline with local and GitHub plan IDs, a plain upsert, an upsert carrying a GitHub
  // plan, and a tombstone.
  testing::expectRoundTrip(batchOf({testing::baseline(3, {"local:plan-1", "github:acme/repo#7"}), testing::upsert(4),
                                    testing::upsert(5, testing::githubPlan()), testing::tombstone(6)}));
  // A one-event batch at sequence 9 keeps its 9...9 span through encoding and decoding.
  CompanionPublishBatch decoded =
      CompanionWire::decode<CompanionPublishBatch>(CompanionWire::encode(batchOf({testing::upsert(9)})));
  EXPECT_EQ(decoded.fromSequence, 9);
  EXPECT_EQ(decoded.toSequence, 9);
}

}  // namespace
}  // namespace marlowick::wire
