// Seeds of outbox_file: outbox files as the store writes them, from a fresh
// outbox to one with a batch in flight, a back-off and a pause, and one over
// the target's limits.

#include <map>
#include <string>

#include "companion/CompanionOutboxStore.h"
#include "seeds/CompanionSamples.h"
#include "seeds/Seeds.h"

namespace marlowick::fuzz {
namespace {

using samples::at;

std::string saved(const CompanionOutboxState& state) { return samples::savedFile<CompanionOutboxStore>(state); }

void addSeeds(Corpus& corpus) {
  corpus.add("fresh", saved(CompanionOutboxState{}));

  CompanionOutboxState sending;
  sending.nextSequence = 8;
  sending.acknowledgedThroughSequence = 4;
  sending.pending = {samples::upsert(5), samples::upsert(6, samples::githubPlan()), samples::tombstone(7)};
  sending.publishedPlans = {{"local:plan-1", samples::localPlan()}, {"github:acme/repo#7", samples::githubPlan()}};
  sending.inFlightBatchID = "b_1";
  sending.inFlightThroughSequence = 6;
  sending.attempt = 2;
  sending.nextAttemptAt = at(1769851000);
  sending.lastError = "Relay returned 503 internal_error";
  sending.lastCursor = "c_4";
  sending.lastAcceptedAt = at(1769850000);
  corpus.add("sending", saved(sending));

  CompanionOutboxState paused = sending;
  paused.pausedReason = CompanionPublisherPause::publisherRevoked;
  paused.needsResync = true;
  paused.resyncFromSequence = 5;
  corpus.add("paused", saved(paused));

  CompanionOutboxState resync;
  resync.nextSequence = 3;
  resync.pending = {samples::baseline(1), samples::upsert(2)};
  corpus.add("resync", saved(resync));

  // Past the target's limit of three events: a load compacts it.
  CompanionOutboxState crowded;
  crowded.nextSequence = 6;
  crowded.pending = {samples::upsert(1), samples::upsert(2, samples::localPlan("local:b")), samples::upsert(3),
                     samples::tombstone(4, "local:b"), samples::upsert(5, samples::githubPlan())};
  corpus.add("crowded", saved(crowded));
}

const SeedRegistration registration{"outbox_file", addSeeds};

}  // namespace
}  // namespace marlowick::fuzz
