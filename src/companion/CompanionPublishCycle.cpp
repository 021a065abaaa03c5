// One publish cycle: project, enqueue, send at most one batch (two after a
// sequence gap) and record the relay's answer in the outbox.

#include <cmath>

#include "companion/CompanionProjection.h"
#include "companion/CompanionPublisher.h"
#include "companion/CompanionSequence.h"
#include "core/views/ActiveWork.h"

namespace marlowick {

using wire::CompanionErrorCode;

// The working state of one publishOnce call. send, acknowledged, failed and backOff take it by
// reference, and each saves the outbox through `held` before returning a report.
struct CompanionPublisher::Cycle {
  explicit Cycle(files::LockedFile outboxLock) : held(std::move(outboxLock)) {}

  // The outbox's lock, held for the whole cycle; the outbox is read and
  // written through it.
  files::LockedFile held;
  CompanionPublisherSettings settings;
  CompanionOutboxState state;
  std::string token;
  StoreSnapshot snapshot;
  std::shared_ptr<CompanionRelayClient> client;
  // Events added by the incremental projection in this cycle; stays 0 on the resync path.
  std::int64_t enqueued = 0;
  std::optional<Timestamp> nextEligibilityChangeAt;
  std::vector<CompanionSkippedPlan> skipped;

  // The counters of the report as the outbox stands now.
  CompanionPublishReport report(CompanionPublishOutcome outcome, std::int64_t sent = 0) const {
    CompanionPublishReport report;
    report.outcome = std::move(outcome);
    report.enqueuedEvents = enqueued;
    report.sentEvents = sent;
    report.pendingEvents = static_cast<std::int64_t>(state.pending.size());
    report.acknowledgedThroughSequence = state.acknowledgedThroughSequence;
    report.nextEligibilityChangeAt = nextEligibilityChangeAt;
    report.skippedPlans = skipped;
    return report;
  }
};

CompanionPublishReport CompanionPublisher::publishOnce() {
  // Disabled: no cycle to wait for, and no lock file to make.
  if (!settingsStore_->load().enabled) return {};
  // One cycle at a time, across processes: one that waited starts from the
  // outbox the one before it left, instead of sending the same sequence
  // numbers again and forcing the relay into a resync.
  Cycle cycle(outboxStore_->lock());
  // Loaded again under the lock, since another process may have changed the settings while this
  // one waited.
  cycle.settings = settingsStore_->load();
  if (!cycle.settings.enabled) return {};

  cycle.state = outboxStore_->load(cycle.held);
  // A paused outbox reports Paused before pairing or the token are checked.
  if (cycle.state.pausedReason) return cycle.report(CompanionPublishOutcome::Paused{*cycle.state.pausedReason});
  if (!cycle.settings.isPaired()) {
    return cycle.report(CompanionPublishOutcome::NotConfigured{"pair this Mac with a relay workspace first"});
  }
  auto token = credentials_->issuedPublisherToken();
  if (!token) return cycle.report(CompanionPublishOutcome::NotConfigured{"no publisher token in the Keychain"});
  if (auto refusal = tokenRefusal(*token, cycle.settings)) {
    return cycle.report(CompanionPublishOutcome::NotConfigured{*refusal});
  }
  cycle.token = std::move(token->secret);

  cycle.snapshot = store_.read();
  cycle.nextEligibilityChangeAt = ActiveWork::nextEligibilityChangeAt(cycle.snapshot, functions_.now());
  Timestamp projectedAt = functions_.now();
  // On this path only the skip list is computed; send builds the resync events.
  if (cycle.state.needsResync) {
    // The resync below replaces the queue and the published plans.
    cycle.skipped = CompanionProjection::skippedPlans(cycle.snapshot, cycle.settings.sharing, projectedAt);
  } else {
    auto result = CompanionProjection::incremental(cycle.snapshot, cycle.settings.sharing, cycle.state.publishedPlans,
                                                   cycle.state.nextSequence, projectedAt, functions_.makeEventID);
    cycle.enqueued = static_cast<std::int64_t>(result.events.size());
    cycle.skipped = std::move(result.skippedPlans);
    cycle.state.enqueue(std::move(result.events), std::move(result.publishedPlans), result.nextSequence);
  }
  logSkippedPlans(cycle.skipped);
  // Saved before any network step, so the enqueued events survive a failed send.
  outboxStore_->save(cycle.held, cycle.state);

  if (!cycle.state.hasWork()) return cycle.report(CompanionPublishOutcome::Idle{});
  // Backing off applies only when there is work to send.
  if (cycle.state.nextAttemptAt && *cycle.state.nextAttemptAt > functions_.now()) {
    return cycle.report(CompanionPublishOutcome::BackingOff{*cycle.state.nextAttemptAt});
  }
  cycle.client = makeClient_(*cycle.settings.relayBaseURL);
  return send(cycle);
}

// The loop runs at most twice: once normally, and once more after a sequence gap has turned into a
// resync. mayResyncOnGap keeps a second gap from looping.
CompanionPublishReport CompanionPublisher::send(Cycle& cycle) {
  CompanionOutboxState& state = cycle.state;
  bool mayResyncOnGap = true;
  while (true) {
    if (state.needsResync) {
      // The relay's expected sequence wins over the local next number. base - 1 is passed as the
      // number just before the resync's first event, so an expected 41 numbers events from 41 and
      // passes 40.
      std::int64_t base = state.resyncFromSequence.value_or(state.nextSequence);
      Timestamp at = functions_.now();
      auto result = CompanionProjection::resync(cycle.snapshot, cycle.settings.sharing, base, at,
                                                functions_.makeResyncID(), functions_.makeEventID);
      state.replaceWithResync(std::move(result.events), std::move(result.publishedPlans), result.nextSequence,
                              base - 1);
      outboxStore_->save(cycle.held, state);
    }

    std::vector<wire::CompanionWireEvent> events = state.nextBatchEvents();
    if (events.empty()) return cycle.report(CompanionPublishOutcome::Idle{});
    // A batch ID names one body: it is reused only for exactly the events
    // that were in flight under it.
    bool repeatsInFlight = state.inFlightBatchID && state.inFlightThroughSequence &&
                           events.back().sequence() == *state.inFlightThroughSequence;
    std::string batchID = repeatsInFlight ? *state.inFlightBatchID : functions_.makeBatchID();
    auto batch = wire::CompanionPublishBatch::make(*cycle.settings.workspaceID, *cycle.settings.publisherID, batchID,
                                                   std::move(events));
    state.inFlightBatchID = batch.batchID;
    state.inFlightThroughSequence = batch.toSequence;
    outboxStore_->save(cycle.held, state);  // on disk before the request leaves

    wire::CompanionBatchAck ack;
    try {
      ack = cycle.client->publish(batch, cycle.token);
    } catch (const CompanionRelayError& error) {
      // Only the first sequence gap leads to a resync; every other error goes to failed.
      bool gap = error.errorCode() == CompanionErrorCode::sequenceGap;
      if (!gap || !mayResyncOnGap) return failed(cycle, error);
      std::optional<std::int64_t> expected = error.body()->expectedSequence;
      // An expected sequence this publisher could not number is treated as a malformed answer,
      // which backs off.
      if (expected && *expected > CompanionSequence::maxFromRelay) {
        return failed(cycle, CompanionRelayError::malformedResponse(
                                 "the relay expects a sequence number beyond what this publisher can number"));
      }
      // In-flight and backoff state are cleared, so the resync batch goes out at once under a
      // fresh batch ID.
      state.needsResync = true;
      state.resyncFromSequence = expected;
      state.inFlightBatchID.reset();
      state.inFlightThroughSequence.reset();
      state.attempt = 0;
      state.nextAttemptAt.reset();
      outboxStore_->save(cycle.held, state);
      mayResyncOnGap = false;
      continue;
    }
    return acknowledged(cycle, batch, ack);
  }
}

// The ack must move past what was already acknowledged and stay within the batch; anything else is
// treated as a malformed answer.
CompanionPublishReport CompanionPublisher::acknowledged(Cycle& cycle, const wire::CompanionPublishBatch& batch,
                                                        const wire::CompanionBatchAck& ack) {
  CompanionOutboxState& state = cycle.state;
  std::int64_t through = ack.acceptedThroughSequence;
  std::int64_t before = state.acknowledgedThroughSequence;
  // Dropping events the relay never received would lose them.
  if (through > batch.toSequence) {
    return failed(cycle, CompanionRelayError::malformedResponse(
                             "the relay acknowledged sequence " + std::to_string(through) +
                             " beyond the batch it was sent, which ends at " + std::to_string(batch.toSequence)));
  }
  if (through <= before) {
    return failed(cycle, CompanionRelayError::malformedResponse(
                             "the relay acknowledged no new event (accepted through " + std::to_string(through) +
                             ", already acknowledged through " + std::to_string(before) + ")"));
  }
  state.acknowledge(through, ack.cursor, functions_.now());
  if (state.inFlightBatchID) {
    // Partly acknowledged: the rest travels as a new batch, since a batch ID
    // names one body.
    state.inFlightBatchID.reset();
    state.inFlightThroughSequence.reset();
  }
  outboxStore_->save(cycle.held, state);

  // Counts only newly acknowledged events. With 10 already acknowledged, a batch of 11–20 and an
  // ack through 15, sent is 5.
  std::int64_t sent = std::ranges::count_if(batch.events, [&](const wire::CompanionWireEvent& event) {
    return event.sequence() > before && event.sequence() <= through;
  });
  if (batch.isResync()) return cycle.report(CompanionPublishOutcome::Resynced{sent, through}, sent);
  return cycle.report(CompanionPublishOutcome::Published{sent, through}, sent);
}

// Every failure records its message as lastError before it pauses or backs off.
CompanionPublishReport CompanionPublisher::failed(Cycle& cycle, const CompanionRelayError& error) {
  CompanionOutboxState& state = cycle.state;
  state.lastError = error.what();
  auto pause = [&](CompanionPublisherPause reason) {
    state.pausedReason = reason;
    if (reason == CompanionPublisherPause::publisherRevoked) {
      state.inFlightBatchID.reset();
      state.inFlightThroughSequence.reset();
    }
    outboxStore_->save(cycle.held, state);
    return cycle.report(CompanionPublishOutcome::Paused{reason});
  };

  using Kind = CompanionRelayError::Kind;
  switch (error.kind()) {
    case Kind::http:
      // 401 or 403 with no parsed body counts as revoked. With a body, only the explicit
      // publisherRevoked code does.
      if (error.errorCode() == CompanionErrorCode::publisherRevoked ||
          (!error.body() && (error.status() == 401 || error.status() == 403))) {
        return pause(CompanionPublisherPause::publisherRevoked);
      }
      // Retryable HTTP errors back off; any other HTTP error pauses the publisher as rejected.
      if (error.isRetryable()) return backOff(cycle, error);
      return pause(CompanionPublisherPause::rejected);
    case Kind::transport:
    case Kind::malformedResponse:
      return backOff(cycle, error);
    case Kind::misconfigured:
      return pause(CompanionPublisherPause::rejected);
  }
  // Reached only for a kind outside the listed ones.
  return pause(CompanionPublisherPause::rejected);
}

CompanionPublishReport CompanionPublisher::backOff(Cycle& cycle, const CompanionRelayError& error) {
  CompanionOutboxState& state = cycle.state;
  // attempt is advanced through CompanionSequence::advance rather than with a plain increment.
  state.attempt = CompanionSequence::advance(state.attempt);
  double delay = backoffDelay(state.attempt, error.retryAfter());
  Timestamp next = timestamp::addSeconds(functions_.now(), delay);
  state.nextAttemptAt = next;
  outboxStore_->save(cycle.held, state);
  return cycle.report(CompanionPublishOutcome::Retrying{state.attempt, next, error.what()});
}

double CompanionPublisher::backoffDelay(std::int64_t attempt, std::optional<double> retryAfter) const {
  // Clamping to 1..17 bounds the exponent: the delay is base × 2^(attempt−1), capped, so attempt 3
  // gives base × 4.
  std::int64_t n = std::clamp<std::int64_t>(attempt, 1, 17);
  double exponential = std::min(backoffBaseSeconds * std::exp2(static_cast<double>(n - 1)), backoffCapSeconds);
  double jittered = functions_.jitter(exponential);
  // A NaN jitter result becomes 0, and the result is kept within 0 and the cap.
  double delay = std::isnan(jittered) ? 0 : std::min(std::max(jittered, 0.0), backoffCapSeconds);
  if (!retryAfter) return delay;
  // A NaN Retry-After waits the full cap. Otherwise the longer of the two delays is used, still
  // capped.
  if (std::isnan(*retryAfter)) return backoffCapSeconds;
  return std::min(std::max(delay, *retryAfter), backoffCapSeconds);
}

}  // namespace marlowick
