/*
 * Exercises the outbox state that queues wire events for the relay. Each test builds a state by
 * hand, usually through withPending, runs one operation, then checks sequences, event IDs and
 * bookkeeping fields against the numbers the input implies. Compaction keeps each plan's last
 * event in the unfrozen tail. It renumbers the survivors one after another, straight after the
 * frozen part. A tail that cannot be compacted, or a state still over its limits, only sets
 * needsResync. Failing operations must throw before touching any field, which the tests check
 * against a copy taken beforehand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "companion/CompanionOutboxState.h"
#include "companion/CompanionSequence.h"
#include "companion/CompanionTesting.h"

namespace marlowick {
namespace {

using namespace companiontest;
using wire::testing::baseline;
using wire::testing::tombstone;

// Largest representable sequence; the overflow test places pending events right against it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// `count` upserts numbered from `first`, cycling over the given plans.
std::vector<wire::CompanionWireEvent> upserts(std::int64_t first, int count, const std::vector<std::string>& plans) {
  // Event i gets sequence first + i and plan plans[i % plans.size()], so with three plans the
  // final three sequences are the last events of each plan.
  std::vector<wire::CompanionWireEvent> events;
  for (int i = 0; i < count; ++i) events.push_back(upsertOf(plans[i % plans.size()], first + i));
  return events;
}

CompanionOutboxState withPending(std::vector<wire::CompanionWireEvent> pending, std::int64_t acknowledged) {
  CompanionOutboxState state;
  state.acknowledgedThroughSequence = acknowledged;
  // Takes back() as the highest pending sequence, so pending must already be in ascending order;
  // with nothing pending the next number follows the acknowledgement.
  state.nextSequence = pending.empty() ? acknowledged + 1 : pending.back().sequence() + 1;
  state.pending = std::move(pending);
  return state;
}

const json::JsonStyle kCompact = json::JsonStyle::wire(false);

TEST(CompanionOutboxCompaction, KeepsEachPlansLastEventRenumberedAfterTheAcknowledgement) {
  // 201 events, sequences 11 to 211, is one more than the 200-event outbox the next test leaves
  // untouched. Event i goes to plan i % 3, so 209, 210 and 211 are the last events of a, b and c.
  CompanionOutboxState state = withPending(upserts(11, 201, {"local:a", "local:b", "local:c"}), 10);
  state.compactIfNeeded(kCompact);

  EXPECT_EQ(sequencesOf(state.pending), (std::vector<std::int64_t>{11, 12, 13}));
  // The survivors keep their event IDs: the last events of a, b and c.
  EXPECT_EQ(eventIDsOf(state.pending), (std::vector<std::string>{"ev_209", "ev_210", "ev_211"}));
  EXPECT_EQ(*eventPlanID(state.pending[0]), "local:a");
  // The survivors take 11, 12 and 13, the first numbers after the acknowledged 10, so the next new
  // event gets 14.
  EXPECT_EQ(state.nextSequence, 14);
  EXPECT_FALSE(state.needsResync);
}

TEST(CompanionOutboxCompaction, LeavesAnOutboxAtItsLimitsAlone) {
  // Exactly 200 events: being at the count limit is not being over it.
  CompanionOutboxState atCount = withPending(upserts(1, 200, {"local:a"}), 0);
  CompanionOutboxState before = atCount;
  atCount.compactIfNeeded(kCompact);
  EXPECT_EQ(atCount, before);

  CompanionOutboxState atBytes = withPending(upserts(1, 3, {"local:a"}), 0);
  // The byte limit is set to the exact compact encoding of the three events, so equal counts as
  // within.
  atBytes.limits.maxPendingBytes = static_cast<std::int64_t>(json::encode(atBytes.pending, kCompact).size());
  before = atBytes;
  atBytes.compactIfNeeded(kCompact);
  EXPECT_EQ(atBytes, before);
  // One byte under the encoding: the three events of local:a collapse to the last one, renumbered
  // 1.
  atBytes.limits.maxPendingBytes -= 1;
  atBytes.compactIfNeeded(kCompact);
  EXPECT_EQ(sequencesOf(atBytes.pending), (std::vector<std::int64_t>{1}));
}

TEST(CompanionOutboxCompaction, ATombstoneAfterAnUpsertSurvivesAlone) {
  // local:gone's upsert at 1, then 199 upserts of local:a at 2 to 200, then the tombstone at 201:
  // 201 events, one over the count limit.
  std::vector<wire::CompanionWireEvent> pending = {upsertOf("local:gone", 1)};
  for (auto& event : upserts(2, 199, {"local:a"})) pending.push_back(event);
  pending.push_back(tombstone(201, "local:gone"));
  CompanionOutboxState state = withPending(pending, 0);

  state.compactIfNeeded(kCompact);
  // local:gone's upsert is dropped and its tombstone, that plan's last event, survives. The
  // tombstone stays after a's last event (originally 200) because survivors keep their relative
  // order.
  ASSERT_EQ(state.pending.size(), 2u);
  EXPECT_EQ(*eventPlanID(state.pending[0]), "local:a");
  EXPECT_EQ(state.pending[1], renumbered(tombstone(201, "local:gone"), 2));
  EXPECT_EQ(state.nextSequence, 3);
}

TEST(CompanionOutboxCompaction, FreezesTheBatchInFlight) {
  // Sequences 31 to 280 alternate between a and b, with 30 acknowledged.
  CompanionOutboxState state = withPending(upserts(31, 250, {"local:a", "local:b"}), 30);
  state.inFlightBatchID = "b_1";
  state.inFlightThroughSequence = 40;
  // Events 31 to 40 lie within inFlightThroughSequence and must come out unchanged, since the
  // batch in flight is sent again as it stands.
  std::vector<wire::CompanionWireEvent> frozen(state.pending.begin(), state.pending.begin() + 10);

  state.compactIfNeeded(kCompact);
  // Ten frozen events plus one survivor each for a and b from the tail 41 to 280. a's last is 279
  // and b's last is 280, renumbered 41 and 42, so index 10 holds ev_279 and the next sequence is
  // 43.
  ASSERT_EQ(state.pending.size(), 12u);
  EXPECT_EQ(std::vector<wire::CompanionWireEvent>(state.pending.begin(), state.pending.begin() + 10), frozen);
  EXPECT_EQ(sequencesOf(state.pending).back(), 42);
  EXPECT_EQ(eventIDsOf(state.pending)[10], "ev_279");
  EXPECT_EQ(state.nextSequence, 43);
}

TEST(CompanionOutboxCompaction, AResyncInTheTailOrAnOutboxStillOverItsLimitsAsksForAResync) {
  std::vector<wire::CompanionWireEvent> pending = {baseline(1)};
  for (auto& event : upserts(2, 200, {"local:a"})) pending.push_back(event);
  // A baseline at 1 followed by 200 upserts: 201 events, over the count limit, with the baseline
  // in the compactable tail.
  CompanionOutboxState withBaseline = withPending(pending, 0);
  CompanionOutboxState before = withBaseline;
  // A baseline in the tail blocks compaction; the equality after clearing needsResync proves that
  // flag is the only change.
  withBaseline.compactIfNeeded(kCompact);
  EXPECT_TRUE(withBaseline.needsResync);
  withBaseline.needsResync = false;
  EXPECT_EQ(withBaseline, before);

  // A baseline already in flight is frozen, so the tail behind it compacts.
  CompanionOutboxState inFlight = withPending(pending, 0);
  inFlight.inFlightThroughSequence = 1;
  inFlight.compactIfNeeded(kCompact);
  EXPECT_FALSE(inFlight.needsResync);
  // Only the frozen baseline and local:a's last upsert (originally 201) remain, the latter
  // renumbered 2.
  EXPECT_EQ(sequencesOf(inFlight.pending), (std::vector<std::int64_t>{1, 2}));

  // Four plans with one event each cannot shrink below four, so a limit of three stays exceeded:
  // pending is left as it was and a resync is requested.
  CompanionOutboxState tooManyPlans = withPending(upserts(1, 4, {"local:a", "local:b", "local:c", "local:d"}), 0);
  tooManyPlans.limits.maxPendingEvents = 3;
  tooManyPlans.compactIfNeeded(kCompact);
  EXPECT_TRUE(tooManyPlans.needsResync);
  EXPECT_EQ(tooManyPlans.pending.size(), 4u);
}

TEST(CompanionOutboxCompaction, RefusesToNumberPastTheLargestSequenceAndChangesNothing) {
  CompanionOutboxState state;
  // Two plans at the top of the range with a limit of one.
  state.pending = {upsertOf("local:a", kMax - 1), upsertOf("local:b", kMax)};
  state.acknowledgedThroughSequence = kMax - 2;
  state.nextSequence = kMax;  // one past the last event cannot be written
  state.limits.maxPendingEvents = 1;
  CompanionOutboxState before = state;
  // The throw must come before any field changes; the copy catches a partial renumbering or a
  // needsResync set on the way.
  EXPECT_THROW(state.compactIfNeeded(kCompact), CompanionSequenceError);
  EXPECT_EQ(state, before);
}

TEST(CompanionOutboxAcknowledgement, AdvancesPastTheAcceptedEvents) {
  CompanionOutboxState state = withPending(upserts(41, 10, {"local:a"}), 40);
  state.inFlightBatchID = "b_1";
  state.inFlightThroughSequence = 50;
  state.attempt = 3;
  state.nextAttemptAt = at(1769850000);
  state.lastError = "Relay returned 503";

  // Acknowledging 45 drops 41 to 45, records the cursor and acceptance time, and clears attempt,
  // nextAttemptAt and lastError.
  state.acknowledge(45, "c_1", at(1769851000));
  EXPECT_EQ(sequencesOf(state.pending), (std::vector<std::int64_t>{46, 47, 48, 49, 50}));
  EXPECT_EQ(state.acknowledgedThroughSequence, 45);
  EXPECT_EQ(state.lastCursor, "c_1");
  EXPECT_EQ(state.lastAcceptedAt, at(1769851000));
  EXPECT_EQ(state.attempt, 0);
  EXPECT_FALSE(state.nextAttemptAt);
  EXPECT_FALSE(state.lastError);
  EXPECT_EQ(state.inFlightBatchID, "b_1");  // partly acknowledged: the rest goes again under the same ID
  // A partial acknowledgement leaves nextSequence alone: 51 still follows the last pending 50.
  EXPECT_EQ(state.nextSequence, 51);

  // Acknowledging through the end of the batch in flight empties pending and clears both in-flight
  // fields.
  state.acknowledge(50, "c_2", at(1769852000));
  EXPECT_TRUE(state.pending.empty());
  EXPECT_FALSE(state.inFlightBatchID);
  EXPECT_FALSE(state.inFlightThroughSequence);

  // The relay may hold more than this outbox sent: numbering continues after it.
  state.acknowledge(70, "c_3", at(1769853000));
  // With nothing pending, acknowledging 70 lifts nextSequence to 71, one past the acknowledged
  // number.
  EXPECT_EQ(state.nextSequence, 71);
}

TEST(CompanionOutboxAcknowledgement, ANumberNotAboveTheAcknowledgedOneChangesNothing) {
  CompanionOutboxState state = withPending(upserts(41, 3, {"local:a"}), 40);
  state.lastError = "Relay returned 503";
  state.attempt = 2;
  CompanionOutboxState before = state;
  // Both an equal number (40) and a lower one (12) are no-ops: not even the error, attempt or
  // cursor change.
  state.acknowledge(40, "c_9", at(1769851000));
  state.acknowledge(12, "c_9", at(1769851000));
  EXPECT_EQ(state, before);
}

TEST(CompanionOutboxAcknowledgement, ARelayNumberWithoutHeadroomIsRefusedBeforeAnyChange) {
  // Both values are above maxFromRelay; each must throw with a message naming the number and leave
  // the state equal to its copy.
  for (std::int64_t through : {CompanionSequence::maxFromRelay + 1, kMax}) {
    CompanionOutboxState state = withPending(upserts(1, 3, {"local:a"}), 0);
    CompanionOutboxState before = state;
    try {
      state.acknowledge(through, "c_1", at(1769851000));
      ADD_FAILURE() << "accepted " << through;
    } catch (const CompanionSequenceError& error) {
      EXPECT_EQ(std::string(error.what()),
                "acceptedThroughSequence " + std::to_string(through) + " leaves no room for later sequence numbers");
    }
    EXPECT_EQ(state, before);
  }
  // maxFromRelay itself is accepted, and a fresh state then numbers its next event one above it.
  CompanionOutboxState state;
  state.acknowledge(CompanionSequence::maxFromRelay, "c_1", at(1769851000));
  EXPECT_EQ(state.nextSequence, CompanionSequence::maxFromRelay + 1);
}

TEST(CompanionOutboxBatches, SendsTheBatchInFlightAgainElseTheFirstFiveHundred) {
  CompanionOutboxState state = withPending(upserts(1, 700, {"local:a"}), 0);
  // With no batch in flight, a batch is the first 500 pending events in order: 1 to 500 of 700.
  std::vector<wire::CompanionWireEvent> batch = state.nextBatchEvents();
  ASSERT_EQ(batch.size(), 500u);
  EXPECT_EQ(batch.front().sequence(), 1);
  EXPECT_EQ(batch.back().sequence(), 500);

  // After acknowledging 3, the batch in flight through 9 is sent again as exactly its
  // still-pending part, 4 to 9.
  state.acknowledge(3, "c_1", at(1769851000));
  state.inFlightBatchID = "b_1";
  state.inFlightThroughSequence = 9;
  EXPECT_EQ(sequencesOf(state.nextBatchEvents()), (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9}));

  // Nothing of the batch in flight left pending: a new batch.
  state.acknowledge(9, "c_2", at(1769851000));
  // acknowledge(9) cleared the in-flight fields, so they are set again to show that a batch with
  // nothing left pending is ignored and a fresh batch starts at 10.
  state.inFlightThroughSequence = 9;
  EXPECT_EQ(state.nextBatchEvents().front().sequence(), 10);
}

TEST(CompanionOutboxQueue, EnqueueingNothingReplacesOnlyThePublishedPlans) {
  CompanionOutboxState state = withPending(upserts(1, 2, {"local:a"}), 0);
  std::map<std::string, wire::CompanionWirePlan> published = {{"local:b", wirePlan("local:b")}};
  // With no events only publishedPlans is replaced; the 99 passed as nextSequence is ignored and 3
  // stays.
  state.enqueue({}, published, 99);
  EXPECT_EQ(state.nextSequence, 3);
  EXPECT_EQ(state.publishedPlans, published);

  // With an event, it is appended and nextSequence takes the value passed, 4.
  state.enqueue({upsertOf("local:b", 3)}, published, 4);
  EXPECT_EQ(sequencesOf(state.pending), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(state.nextSequence, 4);

  // Enqueueing compacts with the compact encoder.
  state.limits.maxPendingEvents = 2;
  // Adding 4 makes four events (1 and 2 of a, 3 and 4 of b) against a limit of two. Each plan's
  // last, ev_2 and ev_4, survives renumbered 1 and 2.
  state.enqueue({upsertOf("local:b", 4)}, published, 5);
  EXPECT_EQ(sequencesOf(state.pending), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(eventIDsOf(state.pending), (std::vector<std::string>{"ev_2", "ev_4"}));
  EXPECT_EQ(state.nextSequence, 3);
}

TEST(CompanionOutboxQueue, AResyncReplacesTheQueueAndKeepsTheFailureRecord) {
  CompanionOutboxState state = withPending(upserts(1, 5, {"local:a"}), 0);
  state.needsResync = true;
  state.resyncFromSequence = 42;
  state.inFlightBatchID = "b_1";
  state.inFlightThroughSequence = 5;
  state.attempt = 2;
  state.nextAttemptAt = at(1769850000);
  state.lastError = "Relay returned 409";
  state.pausedReason = CompanionPublisherPause::rejected;

  std::vector<wire::CompanionWireEvent> stream = {baseline(42, {"local:a"}), upsertOf("local:a", 43)};
  std::map<std::string, wire::CompanionWirePlan> published = {{"local:a", wirePlan("local:a")}};
  // The resync stream replaces pending wholesale, and 44 and 41 become nextSequence and the
  // acknowledgement. The resync request and the batch in flight are cleared.
  state.replaceWithResync(stream, published, 44, 41);

  EXPECT_EQ(state.pending, stream);
  EXPECT_EQ(state.publishedPlans, published);
  EXPECT_EQ(state.nextSequence, 44);
  EXPECT_EQ(state.acknowledgedThroughSequence, 41);
  EXPECT_FALSE(state.needsResync);
  EXPECT_FALSE(state.resyncFromSequence);
  EXPECT_FALSE(state.inFlightBatchID);
  EXPECT_FALSE(state.inFlightThroughSequence);
  // Retry timing, the last error and the pause reason carry over, so replacing the queue neither
  // resets backoff nor lifts a pause.
  EXPECT_EQ(state.attempt, 2);
  EXPECT_EQ(state.nextAttemptAt, at(1769850000));
  EXPECT_EQ(state.lastError, "Relay returned 409");
  EXPECT_EQ(state.pausedReason, CompanionPublisherPause::rejected);
}

TEST(CompanionOutboxEvents, NameTheirPlanAndRenumberKeepingTheirID) {
  EXPECT_EQ(eventPlanID(upsertOf("local:a", 1)), "local:a");
  EXPECT_EQ(eventPlanID(tombstone(1, "github:o/r#2")), "github:o/r#2");
  // A baseline belongs to no single plan, so it names none.
  EXPECT_EQ(eventPlanID(baseline(1)), std::nullopt);

  wire::CompanionWireEvent moved = renumbered(tombstone(7, "local:x"), 3);
  EXPECT_EQ(moved.sequence(), 3);
  EXPECT_EQ(moved.eventID(), "ev_7");
  // Renumbering back to 7 gives an event equal to the original, so renumbering changes the
  // sequence and nothing else.
  EXPECT_EQ(renumbered(moved, 7), tombstone(7, "local:x"));
}

}  // namespace
}  // namespace marlowick
