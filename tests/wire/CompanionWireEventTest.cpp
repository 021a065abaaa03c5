/*
 * Checks the three event kinds a companion reads from the relay stream (plan upsert, plan
 * tombstone and resync baseline), which share one event type. The first test feeds raw or edited
 * JSON and compares refusals, with many rows breaking several rules so the order of checks is
 * fixed. The second test checks the shared accessors, inequality and round trips.
 */
#include <gtest/gtest.h>

#include "wire/CompanionWireEvent.h"
#include "wire/WireTesting.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::refusal;
using testing::unknownField;

TEST(CompanionWireEvent, RefusalsInOrder) {
  // Header keys shared by the hand-written tombstone and baseline rows. Each row appends its own
  // body keys and closing brace.
  const std::string common = R"("eventID":"ev_1","sequence":1,"sourceUpdatedAt":"2026-01-31T09:05:00Z")";
  const std::string tombstone = R"({"type":"plan.tombstone",)" + common;
  const std::string baseline = R"({"type":"resync.baseline","resyncID":"rs_1",)" + common;
  const std::string upsert = testing::edited(testing::upsert(1), [](object&) {});
  const std::string tooManyTodos = testing::edited(testing::upsert(1), [](object& o) {
    array& todos = o["plan"].as_object()["todos"].as_array();
    while (todos.size() <= 500) todos.push_back(todos[0]);
  });
  struct Case {
    std::string text;
    std::string expected;
  };
  // The rows fix this order. The type key must exist, then sequence and sourceUpdatedAt must be
  // present, then eventID must match its pattern and sequence must be >= 1. Only then is the type
  // name looked up, case-sensitively, before unknown keys or the body are checked.
  for (const Case& c : {
           // 9223372036854775808 is one past the largest int64 and is refused as out of range.
           // Keys belong to one event kind, so planID on an upsert or plan on a tombstone is
           // unknown. A tombstone's planID is checked before its reason, and a baseline's resyncID
           // before its planIDs, which must be distinct valid plan IDs.
           Case{upsert, "decoded"},
           Case{tombstone + R"(,"planID":"github:acme/repo#7","reason":"unshared"})", "decoded"},
           Case{baseline + R"(,"planIDs":[]})", "decoded"},
           Case{R"({"eventID":"bad","sequence":0,"zzz":1})", "<key not found: type>"},
           Case{R"({"type":"plan.upsert","eventID":"bad","sourceUpdatedAt":"2026-01-31T09:05:00Z"})",
                "<key not found: sequence>"},
           Case{R"({"type":"plan.upsert","eventID":"bad","sequence":0})", "<key not found: sourceUpdatedAt>"},
           Case{R"({"type":"plan.update",)" + common + R"(,"zzz":1,"plan":{}})", "unknown event type plan.update"},
           Case{R"({"type":"Plan.Upsert",)" + common + "}", "unknown event type Plan.Upsert"},
           Case{R"({"type":"nope","eventID":"ev_1","sequence":0,"sourceUpdatedAt":"2026-01-31T09:05:00Z"})",
                "sequence must be >= 1"},
           Case{R"({"type":"nope","eventID":"ev_a.b","sequence":0,"sourceUpdatedAt":"2026-01-31T09:05:00Z"})",
                "eventID \"ev_a.b\" does not match ^ev_[A-Za-z0-9_-]{1,64}$"},
           Case{R"({"type":"plan.upsert","eventID":"ev_1","sequence":9223372036854775808,)"
                R"("sourceUpdatedAt":"2026-01-31T09:05:00Z"})",
                "number is not an integer in range"},
           Case{testing::edited(testing::upsert(1), [](object& o) { o["planID"] = "local:x"; }),
                unknownField("planID")},
           Case{testing::edited(testing::upsert(1), [](object& o) { o["EventID"] = "ev_1"; }), unknownField("EventID")},
           Case{tombstone + R"(,"planID":"local:x","reason":"deleted","plan":{}})", unknownField("plan")},
           Case{tombstone + R"(,"planID":"github:acme/repo#0","reason":"archived"})",
                "tombstone planID is not a plan ID"},
           Case{tombstone + R"(,"planID":"local:x","reason":"archived"})",
                "cannot initialize from invalid value \"archived\""},
           Case{tombstone + R"(,"planID":"local:x"})", "<key not found: reason>"},
           Case{baseline + R"(,"planIDs":["local:a","local:a"]})", "resync planIDs must be unique plan IDs"},
           Case{baseline + R"(,"planIDs":["local:a","local:"]})", "resync planIDs must be unique plan IDs"},
           Case{R"({"type":"resync.baseline","resyncID":"rs_",)" + common + R"(,"planIDs":["x"]})",
                "resyncID \"rs_\" does not match ^rs_[A-Za-z0-9_-]{1,64}$"},
           Case{tooManyTodos, "too many todos or runs"},
       }) {
    EXPECT_EQ(refusal<CompanionWireEvent>(c.text), c.expected) << c.text;
  }
}

TEST(CompanionWireEvent, AccessorsAndRoundTrips) {
  // Built by the testing helpers from sequences 4, 5 and 6, from which the eventID and sequence
  // accessors take their values, as ev_5 and 6 show.
  CompanionWireEvent upsert = testing::upsert(4, testing::githubPlan());
  CompanionWireEvent tombstone = testing::tombstone(5, "github:acme/repo#7");
  CompanionWireEvent baseline = testing::baseline(6, {"local:a", "github:acme/repo#7"});
  EXPECT_EQ(upsert.type(), "plan.upsert");
  EXPECT_EQ(tombstone.type(), "plan.tombstone");
  EXPECT_EQ(baseline.type(), "resync.baseline");
  EXPECT_EQ(tombstone.eventID(), "ev_5");
  EXPECT_EQ(baseline.sequence(), 6);
  EXPECT_TRUE(baseline.isResyncBaseline());
  EXPECT_FALSE(upsert.isResyncBaseline());
  // Two upserts with the same sequence compare unequal when their plans differ.
  EXPECT_NE(upsert, testing::upsert(4, testing::localPlan()));
  // A baseline with an empty planIDs list is included to show it round-trips.
  for (const CompanionWireEvent& event : {upsert, tombstone, baseline, testing::baseline(7, {})}) {
    testing::expectRoundTrip(event);
  }
  // Keys are encoded in alphabetical order, which puts type last.
  EXPECT_EQ(CompanionWire::encode(tombstone),
            R"({"eventID":"ev_5","planID":"github:acme/repo#7","reason":"deleted","sequence":5,)"
            R"("sourceUpdatedAt":"2026-01-31T09:06:40Z","type":"plan.tombstone"})");
}

}  // namespace
}  // namespace marlowick::wire
