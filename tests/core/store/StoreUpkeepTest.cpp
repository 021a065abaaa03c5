/*
 * Tests store upkeep: archiving and unarchiving plans, the events those actions log, pruning of
 * old activity events, and the JSON form of the prune summary. Each test seeds a snapshot and
 * calls one store operation. It then reads the snapshot back or compares file fingerprints to
 * prove whether anything was written. A plan connected to GitHub also copies its logged marks to
 * the outbox, which one test checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

using namespace fixture;

// One day in seconds, used as the age threshold passed to prune.
constexpr double kDay = 24 * 3600;

// Offsets in seconds from a fixed base time, so timestamps in the tests read as small numbers.
Timestamp at(std::int64_t seconds) { return timestamp::fromUnixSeconds(std::int64_t{1767225600} + seconds); }

// Plans at revision 4 with one todo, so that a change to either would show.
Plan localPlan(std::string id) { return fixture::localPlan(std::move(id), {Todo("T1", "Do it")}, 4); }

// A plan connected to a GitHub issue; its archive marks are expected to reach the outbox as well
// as the event log.
Plan connectedPlan(std::string id) {
  return fixture::connectedPlan(std::move(id), "https://github.com/octo/app/issues/7", {Todo("T1", "Do it")}, 4);
}

// Builds an event on plan P by default, with an optional run ID. Prune decides on an event by its
// type, its run and its age.
ProgressEvent event(std::string id, std::string type, std::optional<std::string> runID, Timestamp createdAt,
                    std::string planID = "P") {
  ProgressEvent e = fixture::event(std::move(id), std::move(planID), std::move(type), createdAt);
  e.runID = std::move(runID);
  return e;
}

class StoreUpkeep : public StoreFixture {
 protected:
  // Runs the operation and expects a StoreError with exactly this message; if nothing throws, the
  // message itself is reported as the failure. Other exception types are not caught here, so they
  // fail the test on their own.
  template <class Operation>
  void expectNotFound(Operation&& operation, const std::string& message) {
    try {
      operation();
      ADD_FAILURE() << message;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
};

// Archiving sets archivedAt to the given time and leaves the rest of the plan unchanged. A second
// archive keeps the first time and writes nothing.
TEST_F(StoreUpkeep, ArchiveMarksOnceAndKeepsEverythingElse) {
  seed([](StoreSnapshot& s) {
    s.plans = {localPlan("P")};
    s.runs = {run("R1", "P", RunStatus::finished)};
  });
  Plan before = store().read().plans[0];
  // Floored to whole seconds because the logged event takes its time from the clock at the call,
  // not from the at(500) argument.
  Timestamp called = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  Plan archived = store().archivePlan("P", at(500));
  EXPECT_EQ(archived.archivedAt, at(500));
  Plan unmarked = archived;
  unmarked.archivedAt.reset();
  EXPECT_EQ(unmarked, before) << "revision, updatedAt and todos stay";

  StoreSnapshot s = store().read();
  EXPECT_EQ(s.plans[0], archived);
  ASSERT_EQ(s.events.size(), 1u);
  const ProgressEvent& mark = s.events[0];
  EXPECT_EQ(mark.type, "plan_archived");
  EXPECT_EQ(mark.planID, "P");
  // 36 characters with no lower-case hex letters, which is the form of an upper-case UUID string.
  EXPECT_EQ(mark.id.size(), 36u);
  EXPECT_EQ(mark.id.find_first_of("abcdef"), std::string::npos) << "upper-case UUID";
  EXPECT_EQ(mark.runID, std::nullopt);
  EXPECT_TRUE(mark.evidence.empty());
  EXPECT_GE(mark.createdAt, called) << "logged at the time of the call, not at `now`";

  Fingerprint once = fingerprint();
  EXPECT_EQ(store().archivePlan("P", at(900)).archivedAt, at(500)) << "the first mark stays";
  EXPECT_EQ(fingerprint(), once);
}

// Unarchiving a live plan returns it unchanged without writing. Unarchiving an archived plan
// clears the mark and logs one event, and repeating that call writes nothing.
TEST_F(StoreUpkeep, UnarchiveClearsOnlyAnExistingMark) {
  seed([](StoreSnapshot& s) {
    s.plans = {localPlan("P")};
    s.runs = {run("R1", "P", RunStatus::active)};
  });
  Fingerprint live = fingerprint();
  Plan unchanged = store().unarchivePlan("P");
  EXPECT_EQ(unchanged.archivedAt, std::nullopt);
  EXPECT_EQ(fingerprint(), live) << "a live plan needs no write";

  // The seeded snapshot already holds plan P, so this step only adds an archive mark to it.
  seed([](StoreSnapshot& s) { s.plans[0].archivedAt = at(100); });
  Plan back = store().unarchivePlan("P");
  EXPECT_EQ(back.archivedAt, std::nullopt) << "an active run does not stop unarchiving";
  StoreSnapshot s = store().read();
  EXPECT_EQ(s.plans[0], back);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].type, "plan_unarchived");

  Fingerprint once = fingerprint();
  store().unarchivePlan("P");
  EXPECT_EQ(fingerprint(), once);
}

// P is already archived and still has an active run, so archiving it again hits the active-run
// check before the already-archived shortcut seen in the first test. None of the refusals write.
TEST_F(StoreUpkeep, ArchiveRefusals) {
  seed([](StoreSnapshot& s) {
    Plan archived = localPlan("P");
    archived.archivedAt = at(100);
    s.plans = {localPlan("Q"), archived};
    s.runs = {run("R1", "P", RunStatus::finished), run("R2", "P", RunStatus::active)};
  });
  Fingerprint before = fingerprint();
  expectNotFound([&] { store().archivePlan("nope", at(1)); }, "Not found: plan nope");
  expectNotFound([&] { store().unarchivePlan("nope"); }, "Not found: plan nope");
  expectNotFound([&] { store().archivePlan("P", at(1)); },
                 "Conflict: plan has an active run; finish it before archiving");
  EXPECT_EQ(fingerprint(), before);
}

// For a connected plan, each mark goes to both the event log and the outbox, in the same order.
TEST_F(StoreUpkeep, ConnectedPlanMarksReachTheOutbox) {
  seed([](StoreSnapshot& s) { s.plans = {connectedPlan("github:octo/app#7")}; });
  store().archivePlan("github:octo/app#7", at(10));
  store().unarchivePlan("github:octo/app#7");
  StoreSnapshot s = store().read();
  ASSERT_EQ(s.outbox.size(), 2u);
  EXPECT_EQ(s.outbox, s.events);
  EXPECT_EQ(s.outbox[0].type, "plan_archived");
  EXPECT_EQ(s.outbox[1].type, "plan_unarchived");
}

// Only activity and session_activity events are pruned. Such an event goes when it is strictly
// older than now minus the age and its run ID does not name an active run; a missing run ID or a
// run that no longer exists counts as not active. Here 4 of the 8 events match (finished-old,
// just-past, no-run, gone-run). In the outbox 2 entries match, one of them with no event in the
// log.
TEST_F(StoreUpkeep, PruneRemovesOldPingsOfRunsNoLongerActive) {
  const Timestamp now = at(10 * 24 * 3600);
  const Timestamp old = now - std::chrono::hours(25);
  const Timestamp atCutoff = now - std::chrono::hours(24);
  seed([&](StoreSnapshot& s) {
    s.plans = {connectedPlan("P")};
    s.runs = {run("done", "P", RunStatus::finished), run("live", "P", RunStatus::active)};
    s.events = {
        event("finished-old", "activity", "done", old),
        event("active-old", "activity", "live", old),
        event("at-cutoff", "activity", "done", atCutoff),
        event("just-past", "session_activity", "done", atCutoff - std::chrono::seconds(1)),
        event("no-run", "session_activity", std::nullopt, old),
        event("gone-run", "activity", "vanished", old, "other plan"),
        event("update", "todo_updated", "done", old),
        event("started", "run_started", "done", old),
    };
    s.outbox = {event("finished-old", "activity", "done", old), event("orphan-entry", "activity", "done", old),
                event("update", "todo_updated", "done", old), event("fresh", "activity", "done", now)};
  });
  // at-cutoff is exactly 24 hours old and stays, so only events strictly older than the cutoff go.
  const std::vector<std::string> kept = {"active-old", "at-cutoff", "update", "started"};
  const std::vector<std::string> keptOutbox = {"update", "fresh"};

  Fingerprint before = fingerprint();
  // The dry run reports the same counts as the real prune, including remainingEvents, but leaves
  // the file as it is.
  PruneSummary dry = store().prune(kDay, true, now);
  EXPECT_EQ(dry, (PruneSummary{.events = 4, .outbox = 2, .remainingEvents = 4, .dryRun = true}));
  EXPECT_EQ(fingerprint(), before) << "a dry run writes nothing";

  PruneSummary real = store().prune(kDay, false, now);
  EXPECT_EQ(real, (PruneSummary{.events = 4, .outbox = 2, .remainingEvents = 4, .dryRun = false}));
  StoreSnapshot s = store().read();
  EXPECT_EQ(idsOf(s.events), kept);
  EXPECT_EQ(idsOf(s.outbox), keptOutbox);

  Fingerprint pruned = fingerprint();
  // The second prune finds nothing to remove; the expected summary relies on dryRun defaulting to
  // false.
  EXPECT_EQ(store().prune(kDay, false, now), (PruneSummary{.events = 0, .outbox = 0, .remainingEvents = 4}));
  EXPECT_EQ(fingerprint(), pruned) << "nothing matches, nothing is written";
}

// Any double is accepted, and the cutoff is now minus olderThan. With now at 1000 and events at 0
// and 2000: for -1500 the cutoff is 2500, so both events match. For -1000 the cutoff is 2000, and
// the future event is not strictly older. Infinity, NaN and 1e300 match nothing, while minus
// infinity matches both.
TEST_F(StoreUpkeep, PruneAcceptsAnyAge) {
  const Timestamp now = at(1000);
  seed([&](StoreSnapshot& s) {
    s.events = {event("past", "activity", std::nullopt, at(0)), event("future", "activity", std::nullopt, at(2000))};
  });
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double olderThan;
    std::int64_t matching;
  };
  for (Case c : {Case{0, 1}, Case{-1500, 2}, Case{-1000, 1}, Case{kInf, 0}, Case{-kInf, 2}, Case{std::nan(""), 0},
                 Case{1e300, 0}}) {
    EXPECT_EQ(store().prune(c.olderThan, true, now).events, c.matching) << c.olderThan;
  }
}

// Encoding writes all four keys in declaration order. Decoding ignores key order and unknown keys,
// but it throws when a key is absent, as dryRun is in the last text.
TEST(PruneSummaryJson, AllKeysWrittenAndRequired) {
  PruneSummary summary{.events = 3, .outbox = 1, .remainingEvents = 9, .dryRun = true};
  std::string text = json::encode(summary, json::JsonStyle::store());
  EXPECT_EQ(text, R"({"events":3,"outbox":1,"remainingEvents":9,"dryRun":true})");
  EXPECT_EQ(json::decodeText<PruneSummary>(R"({"dryRun":true,"x":0,"remainingEvents":9,"outbox":1,"events":3})"),
            summary);
  EXPECT_THROW(json::decodeText<PruneSummary>(R"({"events":3,"outbox":1,"remainingEvents":9})"), json::DecodeError);
}

}  // namespace
}  // namespace marlowick
