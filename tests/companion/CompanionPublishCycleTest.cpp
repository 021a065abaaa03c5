/*
 * Drives the companion publisher through whole publish cycles against a scripted fake relay. Each
 * test checks the report that publishOnce returns and the outbox state it leaves behind. The
 * PublisherTest fixture supplies plans, pairing, the settings, outbox and credential stores, a
 * clock moved by advance, and a replaceable jitter_ function. A test seeds state, scripts answers
 * for the publisher/batches endpoint, runs one or more cycles, and then compares the relay's
 * recorded requests and plans with what the store projects. Across the tests the order is fixed:
 * the gates are checked first, then a batch is sent, and the answer leads to an acknowledgement, a
 * back-off or a pause.
 */
#include <gtest/gtest.h>

#include "companion/PublisherTesting.h"

namespace marlowick::companiontest {
namespace {

using Outcome = CompanionPublishOutcome;

// Used only as the failure message of expectations, so a mismatch prints the whole report in
// compact wire JSON.
std::string reportJSON(const CompanionPublishReport& report) {
  return json::encode(report, json::JsonStyle::wire(false));
}

// Each gate is checked in turn, and none of them may reach the relay. Without pairing the report
// is the default value and no outbox file is created. A saved pause is reported even while the
// settings are also broken. Clearing the outbox then exposes the unusable settings. Re-pairing
// without a token reports the missing token.
TEST_F(PublisherTest, TheGatesComeBeforeAnyRequest) {
  addActivePlan("p1");
  // A plan exists but nothing is paired, so the cycle returns an all-default report rather than
  // any outcome case.
  EXPECT_EQ(publisher().publishOnce(), CompanionPublishReport{});
  EXPECT_FALSE(std::filesystem::exists(outboxStore_->url()));

  pair();
  CompanionOutboxState paused;
  paused.pausedReason = CompanionPublisherPause::rejected;
  // The outbox is saved under its own lock, which lets the pause be planted exactly as a failed
  // cycle would leave it.
  outboxStore_->save(outboxStore_->lock(), paused);
  // The space makes the workspace ID unusable, yet the next expectation still reports the pause,
  // so the pause check runs before the settings are validated.
  settingsStore_->update([](CompanionPublisherSettings& s) { s.workspaceID = "ws bad"; });
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Paused{CompanionPublisherPause::rejected}));

  // Reset clears the pause, so the same broken workspace ID now surfaces as "not configured".
  outboxStore_->reset(outboxStore_->lock());
  EXPECT_EQ(publisher().publishOnce().outcome,
            Outcome(Outcome::NotConfigured{"pair this Mac with a relay workspace first"}));
  pair();
  credentials_->removeSecret(CompanionCredentialKey::publisherToken);
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::NotConfigured{"no publisher token in the Keychain"}));
  EXPECT_TRUE(relay_.requests().empty());
}

// Two plans give two events, and the relay acknowledges both in one batch, so nothing stays
// pending. A cycle with no changes is Idle and sends no request. Renaming one plan enqueues one
// more event, sequence 3, which goes out as the second batch.
TEST_F(PublisherTest, AcknowledgedBatchesLeaveNothingPending) {
  addActivePlan("p1");
  addActivePlan("p2");
  pair();
  auto first = publisher().publishOnce();
  // Published holds the count sent and then the acknowledged sequence: 2 events sent, accepted
  // through 2.
  EXPECT_EQ(first.outcome, Outcome(Outcome::Published{2, 2})) << reportJSON(first);
  EXPECT_EQ(first.enqueuedEvents, 2);
  EXPECT_EQ(first.sentEvents, 2);
  EXPECT_EQ(first.pendingEvents, 0);
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());

  auto idle = publisher().publishOnce();
  EXPECT_EQ(idle.outcome, Outcome(Outcome::Idle{}));
  EXPECT_EQ(relay_.requests("publisher/batches").size(), 1u);

  touchPlan("p2", "Renamed");
  // Only the renamed plan is sent, so sent is 1 and the acknowledgement moves from 2 to 3.
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Published{1, 3}));
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
  auto batches = relay_.requests("publisher/batches");
  ASSERT_EQ(batches.size(), 2u);
  // Every batch carries the paired publisher's token as a bearer credential.
  EXPECT_EQ(batches[1].header("Authorization"), "Bearer " + relay_.publisher().token);
  // The cursor from the latest acknowledgement is kept in the outbox.
  EXPECT_TRUE(outbox().lastCursor == "c_3");
}

// The relay already holds sequence 41, so the first batch, which starts at 1, gets a sequence gap.
// The publisher resends from 42 as a resync batch under a new ID. It sends three events, 42 to 44,
// and is acknowledged through 44.
TEST_F(PublisherTest, ASequenceGapResyncsOnceFromTheExpectedSequence) {
  addActivePlan("p1");
  addActivePlan("p2");
  pair();
  relay_.setAcceptedThroughSequence(41);
  auto report = publisher().publishOnce();
  EXPECT_EQ(report.outcome, Outcome(Outcome::Resynced{3, 44})) << reportJSON(report);
  auto batches = relay_.requests("publisher/batches");
  ASSERT_EQ(batches.size(), 2u);
  auto resync = wire::CompanionWire::decode<wire::CompanionPublishBatch>(batches[1].body);
  EXPECT_EQ(resync.fromSequence, 42);
  EXPECT_TRUE(resync.isResync());
  // The resync body differs from the first batch, so it must not reuse that batch's ID.
  EXPECT_NE(resync.batchID, wire::CompanionWire::decode<wire::CompanionPublishBatch>(batches[0].body).batchID);
  EXPECT_EQ(outbox().acknowledgedThroughSequence, 44);
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());

  // A second gap in the same cycle is a rejection.
  touchPlan("p1", "Again");
  // Two gap answers are scripted so that both the normal send and its one resync fail within the
  // same cycle.
  relay_.script("POST", "publisher/batches", ScriptedAnswer::sequenceGap(7));
  relay_.script("POST", "publisher/batches", ScriptedAnswer::sequenceGap(7));
  report = publisher().publishOnce();
  EXPECT_EQ(report.outcome, Outcome(Outcome::Paused{CompanionPublisherPause::rejected}));
  EXPECT_EQ(outbox().lastError, "Relay returned 409 sequence_gap");
  // Two requests came from the first cycle and two from this one; the pause stops any third
  // attempt.
  EXPECT_EQ(relay_.requests("publisher/batches").size(), 4u);
}

// A 429 with Retry-After 120 schedules attempt 1 exactly 120 seconds ahead. A cycle at 119 seconds
// only reports BackingOff and sends nothing. At 120 seconds the identical body is resent, and the
// success clears the attempt count and the error.
TEST_F(PublisherTest, RateLimitingHonoursRetryAfterAndRepeatsTheSameBatch) {
  addActivePlan("p1");
  pair();
  relay_.script("POST", "publisher/batches", ScriptedAnswer::rateLimited("120"));
  auto report = publisher().publishOnce();
  auto* retrying = report.outcome.as<Outcome::Retrying>();
  ASSERT_TRUE(retrying) << reportJSON(report);
  EXPECT_EQ(retrying->attempt, 1);
  EXPECT_EQ(retrying->nextAttemptAt, timestamp::addSeconds(now(), 120));
  EXPECT_EQ(retrying->reason, "Relay returned 429 rate_limited");

  advance(119);
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::BackingOff{retrying->nextAttemptAt}));
  advance(1);  // exactly due
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Published{1, 1}));
  auto batches = relay_.requests("publisher/batches");
  ASSERT_EQ(batches.size(), 2u);
  // The retry repeats the same batch byte for byte, so the relay sees the same ID with the same
  // body.
  EXPECT_EQ(batches[0].body, batches[1].body);
  EXPECT_EQ(outbox().attempt, 0);
  EXPECT_EQ(outbox().lastError, std::nullopt);
}

// Each case replaces jitter with a multiplication by jitterFactor. The ceiling doubles from 2
// seconds per attempt, and attempt 0 counts as attempt 1. Jitter is applied to that ceiling and
// the result is clamped to 0–300. For example, attempt 9 gives 512, clamped to 300, and attempt 3
// with factor 0.5 gives 8 × 0.5 = 4. A Retry-After of 5 yields 5 and one of 600 clamps to 300. A
// Retry-After of 0 falls back to the jittered value: 16 × 0.25 = 4.
TEST_F(PublisherTest, BackOffGrowsWithFullJitterWithinTwoAndThreeHundredSeconds) {
  struct Case {
    std::int64_t attempt;
    std::optional<double> retryAfter;
    double jitterFactor;
    double delay;
  };
  const Case cases[] = {
      {0, std::nullopt, 1, 2},      {1, std::nullopt, 1, 2},   {2, std::nullopt, 1, 4},
      {8, std::nullopt, 1, 256},    {9, std::nullopt, 1, 300}, {500, std::nullopt, 1, 300},
      {3, std::nullopt, 0.5, 4},    {3, std::nullopt, 0, 0},   {1, 5.0, 1, 5},
      {1, 600.0, 1, 300},           {4, 0.0, 0.25, 4},         {2, std::nullopt, -1, 0},
      {2, std::nullopt, 1000, 300},
  };
  for (const auto& c : cases) {
    // The lambda captures c by reference, so it is rebuilt on each iteration before backoffDelay
    // reads it.
    jitter_ = [&](double x) { return x * c.jitterFactor; };
    EXPECT_EQ(publisher().backoffDelay(c.attempt, c.retryAfter), c.delay) << c.attempt;
  }
  // A NaN from jitter yields 0, while a NaN Retry-After yields the 300 cap.
  jitter_ = [](double) { return std::nan(""); };
  EXPECT_EQ(publisher().backoffDelay(1, std::nullopt), 0);
  EXPECT_EQ(publisher().backoffDelay(1, std::nan("")), 300);

  // The default jitter draws from the whole range.
  auto defaults = CompanionPublisher::Functions::defaults();
  for (int i = 0; i < 200; ++i) {
    double draw = defaults.jitter(300);
    EXPECT_GE(draw, 0);
    EXPECT_LE(draw, 300);
  }
}

// Every case starts from a reset outbox and scripts one answer. Server errors, dropped or slow
// connections and unreadable bodies leave a retrying outcome with attempt 1 and the in-flight
// batch kept. A 401 with publisher_revoked, or a 401 with no body, pauses as revoked. Any other
// 401 or a 400 pauses as rejected.
TEST_F(PublisherTest, RetryableFailuresBackOffAndRejectionsPause) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    std::optional<CompanionPublisherPause> pause;  // else retrying
    std::string lastError;
  };
  const Case cases[] = {
      {"server error", ScriptedAnswer::error(503, "internal_error"), std::nullopt, "Relay returned 503 internal_error"},
      {"dropped", ScriptedAnswer::dropped(), std::nullopt, "Relay unreachable: "},
      {"slow", ScriptedAnswer::slow(std::chrono::milliseconds(2500)), std::nullopt, "Relay unreachable: "},
      {"malformed", ScriptedAnswer::raw(200, "[]"), std::nullopt, "Relay response could not be read: "},
      {"revoked", ScriptedAnswer::publisherRevoked(), CompanionPublisherPause::publisherRevoked,
       "Relay returned 401 publisher_revoked"},
      {"401 without a body", ScriptedAnswer::raw(401, ""), CompanionPublisherPause::publisherRevoked,
       "Relay returned HTTP 401"},
      {"401 unauthorized", ScriptedAnswer::error(401, "unauthorized"), CompanionPublisherPause::rejected,
       "Relay returned 401 unauthorized"},
      {"400", ScriptedAnswer::error(400, "invalid_request"), CompanionPublisherPause::rejected,
       "Relay returned 400 invalid_request"},
  };
  addActivePlan("p1");
  pair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that the previous case's pause or attempt count cannot leak into this one.
    outboxStore_->reset(outboxStore_->lock());
    relay_.script("POST", "publisher/batches", c.answer);
    auto report = publisher().publishOnce();
    auto state = outbox();
    ASSERT_TRUE(state.lastError);
    // Only the prefix is compared, because the transport detail after it varies.
    EXPECT_TRUE(state.lastError->starts_with(c.lastError)) << *state.lastError;
    EXPECT_EQ(report.sentEvents, 0);
    EXPECT_EQ(report.pendingEvents, 1);
    if (c.pause) {
      EXPECT_EQ(report.outcome, Outcome(Outcome::Paused{*c.pause}));
      // The in-flight batch ID survives only a rejected pause; a revoked pause clears it.
      EXPECT_EQ(state.inFlightBatchID.has_value(), c.pause == CompanionPublisherPause::rejected);
    } else {
      ASSERT_TRUE(report.outcome.is<Outcome::Retrying>()) << reportJSON(report);
      EXPECT_EQ(state.attempt, 1);
      EXPECT_TRUE(state.inFlightBatchID);
    }
  }
}

// After revocation every cycle reports the pause without sending anything. Resume clears the pause
// and the error and sets needsResync, so the next cycle resyncs the relay to the projected plans.
TEST_F(PublisherTest, RevocationPausesUntilResumedAndThenResyncs) {
  addActivePlan("p1");
  pair();
  ASSERT_TRUE(publisher().publishOnce().outcome.is<Outcome::Published>());
  touchPlan("p1", "Changed");
  relay_.revokePublisher();
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Paused{CompanionPublisherPause::publisherRevoked}));
  auto requests = relay_.requests().size();
  EXPECT_EQ(publisher().publishOnce().outcome, Outcome(Outcome::Paused{CompanionPublisherPause::publisherRevoked}));
  EXPECT_EQ(relay_.requests().size(), requests);

  relay_.setPublisher(relay_.publisher());  // the relay takes it back
  publisher().resume();
  auto state = outbox();
  EXPECT_FALSE(state.pausedReason);
  EXPECT_FALSE(state.lastError);
  EXPECT_TRUE(state.needsResync);
  auto report = publisher().publishOnce();
  EXPECT_TRUE(report.outcome.is<Outcome::Resynced>()) << reportJSON(report);
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
}

// The relay's acknowledgement is checked against the batch. Three plans make a batch of sequences
// 1 to 3, and ackBeyond(5) claims 3 + 5 = 8. That answer is treated as unreadable, and nothing is
// dropped.
TEST_F(PublisherTest, AcknowledgementsThatDoNotFitTheBatchDropNothing) {
  addActivePlan("p1");
  addActivePlan("p2");
  addActivePlan("p3");
  pair();
  // Beyond the batch: the relay cannot have received those events.
  relay_.script("POST", "publisher/batches", ScriptedAnswer::ackBeyond(5));
  auto report = publisher().publishOnce();
  ASSERT_TRUE(report.outcome.is<Outcome::Retrying>()) << reportJSON(report);
  EXPECT_EQ(report.outcome.as<Outcome::Retrying>()->reason,
            "Relay response could not be read: the relay acknowledged sequence 8 beyond the batch it was sent, "
            "which ends at 3");
  EXPECT_EQ(outbox().pending.size(), 3u);
  EXPECT_EQ(outbox().acknowledgedThroughSequence, 0);

  // Not advancing: not published, and backed off.
  advance(301);
  relay_.script("POST", "publisher/batches",
                ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":0,"cursor":"c_0"})"));
  report = publisher().publishOnce();
  ASSERT_TRUE(report.outcome.is<Outcome::Retrying>()) << reportJSON(report);
  EXPECT_EQ(report.sentEvents, 0);
  // This is the second consecutive failure of the same batch.
  EXPECT_EQ(outbox().attempt, 2);

  // Partly acknowledged: the rest goes as a new batch under a new ID.
  advance(301);
  relay_.script("POST", "publisher/batches", ScriptedAnswer::partialAck(1));
  report = publisher().publishOnce();
  // One of the three events is accepted. The in-flight ID is cleared so that the remaining two can
  // be sent as a fresh batch.
  EXPECT_EQ(report.outcome, Outcome(Outcome::Published{1, 1})) << reportJSON(report);
  EXPECT_EQ(report.pendingEvents, 2);
  EXPECT_FALSE(outbox().inFlightBatchID);
  report = publisher().publishOnce();
  EXPECT_EQ(report.outcome, Outcome(Outcome::Published{2, 3})) << reportJSON(report);

  auto batches = relay_.requests("publisher/batches");
  ASSERT_EQ(batches.size(), 4u);
  auto partial = wire::CompanionWire::decode<wire::CompanionPublishBatch>(batches[2].body);
  auto rest = wire::CompanionWire::decode<wire::CompanionPublishBatch>(batches[3].body);
  EXPECT_NE(rest.batchID, partial.batchID);
  // The rest starts right after the acknowledged sequence 1.
  EXPECT_EQ(rest.fromSequence, 2);
  EXPECT_TRUE(relay_.violations().empty());
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
}

// Eight rounds each change a plan and script one fault. p5 is added in round 5, and the publisher
// is renewed in rounds 3 and 6. After publishing until idle, the relay must hold the projected
// plans, report no violations, and have accepted each event ID exactly once. Its acknowledged
// sequence must match the outbox's.
TEST_F(PublisherTest, NoEventIsLostOrSentTwiceAcrossAScriptedRunOfFailures) {
  for (int i = 1; i <= 4; ++i) addActivePlan("p" + std::to_string(i));
  pair();
  const std::vector<ScriptedAnswer> faults = {
      ScriptedAnswer::error(500, "internal_error"),
      ScriptedAnswer::partialAck(2),
      ScriptedAnswer::dropped(),
      ScriptedAnswer::rateLimited("Wed, 21 Oct 2015 07:28:00 GMT", 503),
      ScriptedAnswer::raw(200, "{"),
      ScriptedAnswer::ackBeyond(1),
      ScriptedAnswer::sequenceGap(1),
      ScriptedAnswer::partialAck(1),
  };
  int round = 0;
  for (const auto& fault : faults) {
    ++round;
    // round % 4 + 1 cycles p2, p3, p4, p1, so every plan changes at least once across the eight
    // rounds.
    touchPlan("p" + std::to_string(round % 4 + 1), "Round " + std::to_string(round));
    if (round == 5) addActivePlan("p5");
    relay_.script("POST", "publisher/batches", fault);
    publisher().publishOnce();
    advance(301);
    if (round % 3 == 0) renewPublisher();
  }
  publishUntilIdle();
  EXPECT_EQ(relay_.plans(), expectedRelayPlans());
  EXPECT_TRUE(relay_.violations().empty()) << relay_.violations().front();
  for (const auto& [eventID, count] : relay_.acceptedEventIDs()) EXPECT_EQ(count, 1) << eventID;
  EXPECT_EQ(outbox().acknowledgedThroughSequence, relay_.acceptedThroughSequence());
}

// The plan with the invalid ID is skipped in both cycles but logged only once. renewPublisher
// builds a new publisher, which logs it again.
TEST_F(PublisherTest, ASkippedPlanIsLoggedOncePerPublisher) {
  addActivePlan("p1");
  addActivePlan("not a wire id");
  pair();
  publisher().publishOnce();
  touchPlan("p1", "Changed");
  publisher().publishOnce();
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_TRUE(logLines()[0].starts_with("active plan not a wire id cannot be published: ")) << logLines()[0];
  renewPublisher();
  publisher().publishOnce();
  EXPECT_EQ(logLines().size(), 2u);
}

}  // namespace
}  // namespace marlowick::companiontest
