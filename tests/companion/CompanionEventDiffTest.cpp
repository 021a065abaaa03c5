/*
 * Tests how the projection turns a store snapshot into wire events. Incremental diffs emit
 * nothing, tombstones or whole-plan upserts against the previously published plans. Resyncs emit a
 * baseline and then one upsert for each plan. Numbering is checked up to the largest int64
 * sequence, along with batching and event IDs. publishedNow builds the "previous" state from a
 * snapshot, diff runs the incremental step from sequence 5, and describe flattens events into
 * text. numberedID makes each event ID follow from its sequence number.
 */
#include <gtest/gtest.h>

#include <limits>

#include "companion/CompanionProjection.h"
#include "companion/CompanionSequence.h"
#include "companion/CompanionTesting.h"
#include "wire/CompanionPattern.h"

namespace marlowick {
namespace {

using namespace companiontest;
using viewtest::ago;
using viewtest::kNow;
namespace Projection = CompanionProjection;

// The largest sequence, used to check that numbering never overflows.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Predictable IDs, so describe can check that each event's ID matches its own sequence.
std::string numberedID(std::int64_t sequence) { return "ev_" + std::to_string(sequence); }

CompanionWirePlans publishedNow(const StoreSnapshot& snapshot) { return Projection::project(snapshot, {}, kNow).plans; }

// Starting at 5 makes the expected lines read "5 ...", "6 ..." and shows that numbering starts
// where the caller says.
CompanionProjectionResult diff(const StoreSnapshot& snapshot, const CompanionWirePlans& previous,
                               std::int64_t start = 5) {
  return Projection::incremental(snapshot, {}, previous, start, kNow, numberedID);
}

std::vector<std::string> describe(const std::vector<wire::CompanionWireEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    std::string line = std::to_string(event.sequence()) + " " + std::string(event.type());
    if (const auto* t = std::get_if<wire::CompanionPlanTombstoneEvent>(&event.payload())) {
      line += " " + t->planID + " " + std::string(toString(t->reason));
    } else if (const auto* u = std::get_if<wire::CompanionPlanUpsertEvent>(&event.payload())) {
      line += " " + u->plan.planID;
    } else if (const auto* b = std::get_if<wire::CompanionResyncBaselineEvent>(&event.payload())) {
      line += " " + b->resyncID;
      for (const auto& id : b->planIDs) line += " " + id;
    }
    // Checks for every event that the ID came from the numberedID of that event's sequence.
    EXPECT_EQ(event.eventID(), numberedID(event.sequence()));
    out.push_back(line);
  }
  return out;
}

TEST(CompanionEventDiff, AnUnchangedStoreGivesNothingAndAChangedPlanOneWholeUpsert) {
  StoreSnapshot snapshot = storeOf({workPlan("a"), workPlan("b")});
  CompanionWirePlans previous = publishedNow(snapshot);

  CompanionProjectionResult same = diff(snapshot, previous);
  EXPECT_TRUE(same.events.empty());
  // With no events, no number is used and the next sequence stays at the start value.
  EXPECT_EQ(same.nextSequence, 5);
  EXPECT_EQ(same.publishedPlans, previous);

  // plans[1] is plan "b", so only local:b is upserted, carrying the whole plan rather than just
  // the title.
  snapshot.plans[1].title = "Renamed";
  CompanionProjectionResult changed = diff(snapshot, previous);
  EXPECT_EQ(describe(changed.events), std::vector<std::string>{"5 plan.upsert local:b"});
  const auto& upsert = std::get<wire::CompanionPlanUpsertEvent>(changed.events[0].payload());
  EXPECT_EQ(upsert.plan, changed.publishedPlans.at("local:b"));
  EXPECT_EQ(upsert.plan.title, "Renamed");
  EXPECT_EQ(changed.nextSequence, 6);
}

TEST(CompanionEventDiff, TombstonesSayWhetherThePlanLeftTheViewOrTheStore) {
  StoreSnapshot before = storeOf({workPlan("idle"), workPlan("gone"), workPlan("untitled"), workPlan("kept")});
  CompanionWirePlans previous = publishedNow(before);

  // "gone" is absent entirely and is tombstoned as deleted. "idle" is passed only in storeOf's
  // second list and is tombstoned as unshared. "untitled" now has a blank title, so it is skipped
  // and tombstoned as unshared. "kept" is unchanged and yields nothing.
  StoreSnapshot after = storeOf({workPlan("untitled", " "), workPlan("kept")}, {workPlan("idle")});
  CompanionProjectionResult result = diff(after, previous);
  EXPECT_EQ(describe(result.events),
            (std::vector<std::string>{"5 plan.tombstone local:gone deleted", "6 plan.tombstone local:idle unshared",
                                      "7 plan.tombstone local:untitled unshared"}));
  EXPECT_EQ(result.skippedPlans, (std::vector<CompanionSkippedPlan>{{"untitled", "it has no title"}}));
  EXPECT_EQ(result.skippedPlanIDs(), std::vector<std::string>{"untitled"});
  EXPECT_EQ(result.nextSequence, 8);
  for (const auto& event : result.events) {
    // Tombstones take the snapshot time kNow as their source time.
    EXPECT_EQ(std::get<wire::CompanionPlanTombstoneEvent>(event.payload()).sourceUpdatedAt, kNow);
  }
}

TEST(CompanionEventDiff, EmitsTombstonesBeforeUpsertsEachInWirePlanIDOrder) {
  CompanionWirePlans previous = publishedNow(storeOf({workPlan("c"), workPlan("a")}));
  // Input order is c, b, yet the output is the tombstone for a first, then upserts in ID order b,
  // c, numbered 40 to 42.
  CompanionProjectionResult result = diff(storeOf({workPlan("c", "Changed"), workPlan("b")}), previous, 40);
  EXPECT_EQ(describe(result.events), (std::vector<std::string>{"40 plan.tombstone local:a deleted",
                                                               "41 plan.upsert local:b", "42 plan.upsert local:c"}));
  EXPECT_EQ(result.nextSequence, 43);
}

TEST(CompanionEventDiff, AnUpsertIsAsRecentAsItsPlanOrItsLatestRun) {
  StoreSnapshot snapshot = storeOf({workPlan("a")});
  CompanionWirePlans previous = publishedNow(snapshot);
  // A run active more recently than the plan's own update moves the upsert's source time to that
  // run's activity.
  snapshot.runs[0].lastActivityAt = ago(2);  // later than the plan's own update
  CompanionProjectionResult result = diff(snapshot, previous);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(std::get<wire::CompanionPlanUpsertEvent>(result.events[0].payload()).sourceUpdatedAt, ago(2));

  wire::CompanionWirePlan plan = wire::testing::localPlan();
  plan.runs.clear();
  EXPECT_EQ(Projection::sourceUpdatedAt(plan), plan.updatedAt);
  plan.updatedAt = kNow;
  plan.runs = {wire::testing::run("r1"), wire::testing::run("r2")};
  // ago(-5) lies after kNow, so the latest lastActivityAt wins over updatedAt, even when it is in
  // the future.
  plan.runs[1].lastActivityAt = ago(-5);
  EXPECT_EQ(Projection::sourceUpdatedAt(plan), ago(-5));
}

TEST(CompanionEventDiff, AResyncNamesEveryPublishedPlanThenUpsertsEach) {
  StoreSnapshot snapshot = storeOf({workPlan("b"), workPlan("a"), workPlan("bad", "")});
  CompanionProjectionResult result = Projection::resync(snapshot, {}, 42, kNow, "rs_1", numberedID);
  // The baseline lists only the plans that are published, sorted. "bad" has an empty title, so it
  // is skipped and absent from the baseline and the upserts.
  EXPECT_EQ(describe(result.events), (std::vector<std::string>{"42 resync.baseline rs_1 local:a local:b",
                                                               "43 plan.upsert local:a", "44 plan.upsert local:b"}));
  EXPECT_EQ(std::get<wire::CompanionResyncBaselineEvent>(result.events[0].payload()).sourceUpdatedAt, kNow);
  EXPECT_EQ(result.nextSequence, 45);
  EXPECT_EQ(result.publishedPlans, publishedNow(snapshot));
  EXPECT_EQ(result.skippedPlanIDs(), std::vector<std::string>{"bad"});

  CompanionProjectionResult empty = Projection::resync({}, {}, 1, kNow, "rs_2", numberedID);
  // An empty store still takes one number, for a baseline that names no plans.
  EXPECT_EQ(describe(empty.events), std::vector<std::string>{"1 resync.baseline rs_2"});
  EXPECT_EQ(empty.nextSequence, 2);
}

TEST(CompanionEventDiff, EventsAndBatchesPassTheWiresOwnChecks) {
  StoreSnapshot snapshot =
      storeOf({workPlan("a"), viewtest::gitHubPlan("g", {viewtest::todo("t1", TodoStatus::inProgress)})});
  snapshot.runs.push_back(workerOf(snapshot.plans[1]));
  CompanionProjectionResult resync = Projection::resync(snapshot, {}, 7, kNow, "rs_1", Projection::defaultEventID);
  CompanionProjectionResult gone =
      Projection::incremental({}, {}, resync.publishedPlans, resync.nextSequence, kNow, Projection::defaultEventID);
  std::vector<wire::CompanionWireEvent> events = resync.events;
  events.insert(events.end(), gone.events.begin(), gone.events.end());
  ASSERT_EQ(events.size(), 5u);

  auto batch = Projection::batch(events, "ws_1", "pub_1", "b_1");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->fromSequence, 7);
  EXPECT_EQ(batch->toSequence, 11);
  EXPECT_EQ(batch->schemaVersion, 1);
  EXPECT_EQ(batch->events, events);
  // The batch must survive encoding and decoding unchanged.
  EXPECT_EQ(wire::CompanionWire::decode<wire::CompanionPublishBatch>(wire::CompanionWire::encode(*batch)), *batch);

  // An empty list of events gives no batch.
  EXPECT_FALSE(Projection::batch({}, "ws_1", "pub_1", "b_1"));
}

TEST(CompanionEventDiff, DefaultEventIDsAreFreshEachTime) {
  std::string first = Projection::defaultEventID(1);
  EXPECT_TRUE(wire::CompanionPattern::matches(first, "^ev_[0-9a-f]{32}$")) << first;
  EXPECT_TRUE(wire::CompanionPattern::matches(first, wire::CompanionPattern::eventID));
  // Two calls with the same sequence give different IDs.
  EXPECT_NE(Projection::defaultEventID(1), first);
}

TEST(CompanionEventDiff, NeverNumbersPastTheLargestSequence) {
  StoreSnapshot snapshot = storeOf({workPlan("a")});
  // One event would take kMax and leave kMax + 1 as the next number, so the call throws. Starting
  // at kMax - 1, the event takes kMax - 1 and the next is kMax.
  EXPECT_THROW(diff(snapshot, {}, kMax), CompanionSequenceError);
  EXPECT_EQ(diff(snapshot, {}, kMax - 1).nextSequence, kMax);
  // With nothing to say, no number is taken.
  EXPECT_EQ(diff(snapshot, publishedNow(snapshot), kMax).nextSequence, kMax);

  // The baseline alone needs one number: at kMax it throws. With one plan at kMax - 1, the
  // baseline and upsert reach kMax and need a next of kMax + 1, so it throws. An empty store at
  // kMax - 1 fits.
  EXPECT_THROW(Projection::resync({}, {}, kMax, kNow, "rs_1", numberedID), CompanionSequenceError);
  EXPECT_THROW(Projection::resync(snapshot, {}, kMax - 1, kNow, "rs_1", numberedID), CompanionSequenceError);
  EXPECT_EQ(Projection::resync({}, {}, kMax - 1, kNow, "rs_1", numberedID).nextSequence, kMax);
}

}  // namespace
}  // namespace marlowick
