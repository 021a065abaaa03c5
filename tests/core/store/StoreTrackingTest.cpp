/*
 * Tests how the store keeps tracking settings and per-session tracking decisions. The tests cover
 * rewriting settings, reading a decision without writing, the order in which a decision bound to a
 * plan and run is refused, and how a later decision replaces an earlier one. Each test seeds data
 * through the fixture's seed() and compares file fingerprints before and after a call, which shows
 * whether the store wrote.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// Fixed time shared by the seeded run and by every decision() result, so a stored decision can be
// compared for exact equality.
const Timestamp kSeedTime = timestamp::fromUnixSeconds(std::int64_t{1704067200});

// Builds an accepted decision with no creation request key and kSeedTime as its update time,
// optionally bound to a plan and a run. Tests change the decision field themselves when they need
// another outcome.
SessionTracking decision(std::string client, std::string sessionID, std::optional<std::string> planID = {},
                         std::optional<std::string> runID = {}) {
  return {std::move(client), std::move(sessionID), SessionTrackingDecision::accepted,
          std::move(planID), std::move(runID),     std::nullopt,
          kSeedTime};
}

// Plans P and Q; run R1 of "Claude Code" in session S1 on P.
class Tracking : public StoreFixture {
 protected:
  // Plans P and Q differ only in ID, so a binding that names Q is refused only because run R1
  // belongs to P.
  void seedPlansAndRun() {
    seed([](StoreSnapshot& s) {
      for (const char* id : {"P", "Q"}) {
        Plan p;
        p.id = id;
        p.title = "Plan";
        p.creationRequestKey = "key";
        s.plans.push_back(p);
      }
      // R1 is active on plan P in session S1, and its agent name is in mixed case with a space.
      // Each refusal case below changes one of these against it.
      s.runs.push_back(
          RunRecord("R1", "P", "Claude Code", "S1", "/repo", RunStatus::active, kSeedTime, std::nullopt, kSeedTime));
    });
  }
};

// Setting the same value twice still rewrites the file: a new inode holding identical bytes shows
// the file was replaced, not left as it was.
TEST_F(Tracking, SettingsAreRewrittenEvenWhenUnchanged) {
  EXPECT_EQ(store().setTrackingSettings({true}), TrackingSettings{true});
  EXPECT_TRUE(store().read().trackingSettings.askAtSessionStart);
  Fingerprint first = fingerprint();
  store().setTrackingSettings({true});
  EXPECT_NE(fingerprint().inode, first.inode) << "the file is written again";
  EXPECT_EQ(fingerprint().bytes, first.bytes);
}

// Before anything is seeded, a lookup must not create the store file. After seeding, an equal
// fingerprint proves that a miss does not rewrite it either.
TEST_F(Tracking, ReadingAMissingDecisionWritesNothing) {
  EXPECT_EQ(store().sessionTracking("codex", "S1"), std::nullopt);
  EXPECT_FALSE(fs::exists(store().url()));
  seedPlansAndRun();
  Fingerprint before = fingerprint();
  EXPECT_EQ(store().sessionTracking("codex", "S1"), std::nullopt);
  EXPECT_EQ(fingerprint(), before);
}

// Several cases also break a later check on purpose, so the expected message shows which check
// runs first. For example, the empty-client case also names an unknown plan. The order is empty
// keys, then plan lookup, then run lookup, then the run's plan, client and session match.
TEST_F(Tracking, BindingRefusalsInOrder) {
  seedPlansAndRun();
  struct Case {
    std::string name;
    SessionTracking tracking;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty client, before the plan lookup", decision("", "S1", "nowhere"),
       "Conflict: client and session ID must not be empty"},
      {"empty session", decision("claude", "", "P"), "Conflict: client and session ID must not be empty"},
      {"unknown plan, before the run lookup", decision("claude", "S1", "nowhere", "nobody"), "Not found: plan nowhere"},
      {"unknown run", decision("claude", "S1", "P", "nobody"), "Not found: run nobody"},
      {"run without a plan ID", decision("claude", "S1", {}, "R1"),
       "Conflict: session binding does not match this run's plan, client and session"},
      {"run of another plan", decision("claude", "S1", "Q", "R1"),
       "Conflict: session binding does not match this run's plan, client and session"},
      {"run of another session", decision("claude", "S2", "P", "R1"),
       "Conflict: session binding does not match this run's plan, client and session"},
      {"run of another client", decision("codex", "S1", "P", "R1"),
       "Conflict: session binding does not match this run's plan, client and session"},
  };
  // None of the refusals may touch the file; this is checked once, after all cases.
  Fingerprint before = fingerprint();
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { store().setSessionTracking(c.tracking); }), c.expected) << c.name;
  }
  EXPECT_EQ(fingerprint(), before);
}

TEST_F(Tracking, FirstDecisionKeepsItsTimeAndLaterOnesReplaceItWhole) {
  seedPlansAndRun();
  SessionTracking bound = decision("CLAUDE", "S1", "P", "R1");  // the agent name matches in any letter case
  // A creation key on the first decision lets the next step show that a replacing decision drops
  // it.
  bound.creationRequestKey = "key";
  EXPECT_EQ(store().setSessionTracking(bound), bound);
  EXPECT_EQ(store().sessionTracking("CLAUDE", "S1"), bound);

  // The replacing decision is stamped with the current time instead of its own kSeedTime. Its
  // updatedAt is therefore compared against a start time floored to whole seconds.
  Timestamp start = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  SessionTracking declined = decision("CLAUDE", "S1");
  declined.decision = SessionTrackingDecision::declined;
  SessionTracking stored = store().setSessionTracking(declined);
  // The declined decision replaces the whole record, so the plan, run and creation key of the
  // bound decision are gone.
  EXPECT_FALSE(stored.planID || stored.runID || stored.creationRequestKey);
  EXPECT_EQ(stored.decision, SessionTrackingDecision::declined);
  EXPECT_GE(stored.updatedAt, start);

  // A lower-case client name and a blank one each add a new entry instead of replacing the
  // existing one.
  store().setSessionTracking(decision("codex", "S1"));
  store().setSessionTracking(decision(" ", "S1"));
  auto all = store().read().sessionTracking;
  ASSERT_EQ(all.size(), 3u) << "another client is another decision";
  // Entries keep their insertion order, so the replaced decision is still in first place.
  EXPECT_EQ(all[0], store().sessionTracking("CLAUDE", "S1"));
  EXPECT_EQ(all[2].client, " ");
  EXPECT_EQ(store().sessionTracking("claude", "S1"), std::nullopt) << "keys compare exactly";
}

}  // namespace
}  // namespace marlowick
