/*
 * Tests the GitHub operations of QuorinStore. Issue-creation intents are prepared, claimed,
 * withdrawn and recorded; an issue is attached to a plan or disconnected from it; a publication
 * lease runs from beginSync to completeSync or failSync. Each test seeds plans, calls the
 * operations with explicit timestamps, and checks the plan, events and outbox that result. For a
 * refusal it checks the exact error text and an unchanged store fingerprint instead. Cases that
 * break more than one rule pin the order in which the checks run. A disabled GitHub preference
 * saved beside the store gates only prepare, attach and begin.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "core/model/GitHubSync.h"
#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using std::chrono::microseconds;
using std::chrono::seconds;

// Base instant for the tests; lease ends and event times are written as offsets from it.
const Timestamp t0 = timestamp::fromUnixSeconds(std::int64_t{1767225600});
// Issue URL used by connectedPlan by default, so a second plan that attaches to it hits the
// already-tracked conflict.
constexpr const char* kIssue = "https://github.com/acme/widgets/issues/7";

// Plans start at revision 3 with T1 done and T2 open.
Plan localPlan(std::string id, std::int64_t revision = 3) {
  // Most calls pass expectedPlanRevision 3 to match this default; a successful attach or
  // disconnect raises it to 4.
  return fixture::localPlan(std::move(id), {todo("T1", TodoStatus::completed), todo("T2")}, revision);
}

Plan connectedPlan(std::string id, std::string issueURL = kIssue, std::int64_t revision = 3) {
  return fixture::connectedPlan(std::move(id), issueURL, {todo("T1", TodoStatus::completed), todo("T2")}, revision);
}

class StoreGitHub : public StoreFixture {
 protected:
  void seed(std::vector<Plan> plans) {
    StoreFixture::seed([&](StoreSnapshot& s) { s.plans = std::move(plans); });
  }
  // Reads the store afresh on every call. If the ID is missing, it records a failure and returns
  // an empty plan so the test can go on.
  Plan plan(const std::string& id) {
    for (const Plan& p : store().read().plans) {
      if (p.id == id) return p;
    }
    ADD_FAILURE() << "no plan " << id;
    return {};
  }
  // Writes only the preferences file; the first test shows it is the sole file in the folder
  // afterwards.
  void disableGitHub() {
    GitHubPreferences preferences;
    preferences.enabled = false;
    preferences.save(storePath());
  }
};

// --- refusals before the lock ----------------------------------------------

TEST_F(StoreGitHub, DisabledPreferenceRefusesBeforeAnyLockFileExists) {
  disableGitHub();
  // The gate's own message, prefixed the way the store reports conflicts.
  const std::string gate = "Conflict: " + std::string(GitHubPreferences::kDisabledMessage);
  struct Case {
    const char* name;
    std::function<void(QuorinStore&)> call;
  };
  for (const Case& c : {
           Case{"prepare",
                [](QuorinStore& s) {
                  s.prepareIssueCreation({.planID = "P", .repository = "acme/widgets", .expectedPlanRevision = 3});
                }},
           Case{"attach",
                [](QuorinStore& s) { s.attachGitHub({.planID = "P", .issueURL = kIssue, .expectedPlanRevision = 3}); }},
           // Even an invalid URL is refused by the gate first.
           Case{"attach bad URL",
                [](QuorinStore& s) {
                  s.attachGitHub({.planID = "P", .issueURL = "http://x", .expectedPlanRevision = 3});
                }},
           Case{"begin", [](QuorinStore& s) { s.beginSync("P", 3); }},
       }) {
    EXPECT_EQ(failure([&] { c.call(store()); }), gate) << c.name;
    // Only the settings file exists, so the refusal came before any store or lock file was
    // created.
    EXPECT_EQ(entries(storeFolder()), std::set<std::string>{"github-settings.json"}) << c.name;
  }
}

TEST_F(StoreGitHub, BadURLsAndTheRetiredAcknowledgementTouchNoFile) {
  struct Case {
    const char* name;
    std::function<void(QuorinStore&)> call;
    std::string error;
  };
  for (const Case& c : {
           // An http URL is refused for its scheme, even though it is otherwise a complete issue
           // path.
           Case{"attach",
                [](QuorinStore& s) {
                  s.attachGitHub(
                      {.planID = "P", .issueURL = "http://github.com/a/b/issues/1", .expectedPlanRevision = 3});
                },
                "Conflict: use a complete HTTPS GitHub issue URL"},
           Case{"record", [](QuorinStore& s) { s.recordCreatedIssue("I", "https://github.com/a/b/pull/1"); },
                "Conflict: use an issue URL, not a repository or pull request"},
           Case{"acknowledge", [](QuorinStore& s) { s.acknowledgeOutbox(); },
                "Conflict: global outbox acknowledgement is disabled; use sync-plan with an exact published batch"},
       }) {
    EXPECT_EQ(failure([&] { c.call(store()); }), c.error) << c.name;
    // These refusals come before anything is created: the store folder itself is still absent.
    EXPECT_FALSE(fs::exists(storeFolder())) << c.name;
  }
}

TEST_F(StoreGitHub, OnlyPrepareAttachAndBeginConsultThePreference) {
  seed({connectedPlan("C"), localPlan("L")});
  IssueCreation intent =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/gadgets", .expectedPlanRevision = 3});
  // The lease taken at t0 is still held when the preference is disabled; failSync below must still
  // release it.
  SyncBatch batch = store().beginSync("C", 3, t0);
  disableGitHub();

  store().claimIssueCreation(intent.id);
  store().recordCreatedIssue(intent.id, "https://github.com/acme/gadgets/issues/9");
  store().failSync(batch, "gh timed out");
  store().recordSync("C", "abc");
  // The time is past the 120-second lease from t0, so only the preference could block the
  // disconnect, and it does not.
  store().disconnectGitHub("C", 3, t0 + seconds(121));
  EXPECT_FALSE(plan("C").github);
}

// --- issue creation intents ------------------------------------------------

TEST_F(StoreGitHub, PrepareRefusesInOrder) {
  seed({localPlan("L"), connectedPlan("C")});
  IssueCreation first =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3});
  struct Case {
    std::string planID;
    std::string repository;
    std::int64_t revision;
    std::string error;
  };
  for (const Case& c : {
           // The repository is checked before the plan is looked up.
           Case{"nope", "acme/widgets/extra", 9, "Conflict: use an issue URL, not a repository or pull request"},
           Case{"nope", "acme/wid$gets", 9, "Conflict: use an issue URL, not a repository or pull request"},
           Case{"nope", "acme/wid gets", 9, "Conflict: use a complete HTTPS GitHub issue URL"},
           // An unknown or connected plan is reported before a stale revision.
           Case{"nope", "acme/widgets", 9, "Conflict: select an unconnected plan"},
           Case{"C", "acme/widgets", 9, "Conflict: select an unconnected plan"},
           Case{"L", "acme/widgets", 2,
                "Conflict: stale plan revision 2; current revision is 3; reload before retrying"},
           Case{"L", "acme/other", 3,
                "Conflict: an issue creation already exists for this plan; resolve it before changing repository"},
           // Repository names are compared exactly here: the caller's own text.
           Case{"L", "Acme/Widgets", 3,
                "Conflict: an issue creation already exists for this plan; resolve it before changing repository"},
       }) {
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] {
                store().prepareIssueCreation(
                    {.planID = c.planID, .repository = c.repository, .expectedPlanRevision = c.revision});
              }),
              c.error)
        << c.planID << " " << c.repository;
    // Every refusal leaves the file's fingerprint as it was.
    EXPECT_EQ(fingerprint(), before);
  }
  // Only the intent from the first prepare exists after all the refused attempts.
  ASSERT_EQ(store().read().issueCreations->size(), 1u);
  EXPECT_EQ(store().read().issueCreations->front().id, first.id);
}

TEST_F(StoreGitHub, PrepareRecordsOnceAndLeavesThePlanAlone) {
  Plan local = localPlan("L");
  seed({local});
  // The intent list starts absent; prepare creates it.
  EXPECT_FALSE(store().read().issueCreations.has_value());

  IssueCreation intent =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3}, t0);
  EXPECT_EQ(intent.planID, "L");
  EXPECT_EQ(intent.repository, "acme/widgets");
  EXPECT_EQ(intent.title, local.title);
  // The intent body is built the same way as a publication batch with no events.
  EXPECT_EQ(intent.body, SyncBatch::make(local, {}).body);
  EXPECT_EQ(intent.planRevision, 3);
  EXPECT_EQ(intent.createdAt, t0);
  EXPECT_EQ(plan("L"), local);
  EXPECT_TRUE(store().read().events.empty());

  Fingerprint before = fingerprint();
  // A repeat with the same plan, repository and revision, five seconds later, returns the stored
  // intent, createdAt at t0 included, and writes nothing.
  EXPECT_EQ(store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3},
                                         t0 + seconds(5)),
            intent);
  EXPECT_EQ(fingerprint(), before);
}

TEST_F(StoreGitHub, ClaimSucceedsOncePerIntent) {
  seed({localPlan("L")});
  IssueCreation intent =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3});
  // An unknown intent is reported as not found, unlike recordCreatedIssue, which calls it a
  // mismatch.
  EXPECT_EQ(failure([&] { store().claimIssueCreation("missing"); }), "Not found: creation intent");

  store().claimIssueCreation(intent.id, t0);
  Fingerprint before = fingerprint();
  EXPECT_EQ(failure([&] { store().claimIssueCreation(intent.id, t0 + seconds(30)); }),
            "Conflict: an earlier creation may have reached GitHub; no duplicate will be created. Retry recovery or "
            "connect the created issue URL explicitly");
  EXPECT_EQ(fingerprint(), before);
  // The refused second claim keeps the first claim's time.
  EXPECT_EQ(store().read().issueCreations->front().attemptedAt, t0);
}

// A withdrawn claim lets the next claim succeed; one whose issue is
// recorded stays, and so does everything else.
TEST_F(StoreGitHub, AClaimIsWithdrawnOnlyWhileNoIssueIsRecorded) {
  seed({localPlan("L"), localPlan("M")});
  IssueCreation withdrawn =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3});
  IssueCreation recorded =
      store().prepareIssueCreation({.planID = "M", .repository = "acme/widgets", .expectedPlanRevision = 3});
  store().claimIssueCreation(withdrawn.id, t0);
  store().claimIssueCreation(recorded.id, t0);
  store().recordCreatedIssue(recorded.id, kIssue);
  StoreSnapshot before = store().read();

  store().withdrawIssueClaim(withdrawn.id);
  StoreSnapshot after = store().read();
  EXPECT_FALSE(after.issueCreations->at(0).attemptedAt);
  after.issueCreations->at(0).attemptedAt = t0;
  // Restoring attemptedAt makes the snapshots equal, which shows the withdrawal cleared nothing
  // else.
  EXPECT_EQ(after, before) << "only the claim changed";

  Fingerprint unchanged = fingerprint();
  // These three are no-ops without an error: an intent with an issue recorded, one already
  // unclaimed, and an unknown ID.
  store().withdrawIssueClaim(recorded.id);
  store().withdrawIssueClaim(withdrawn.id);
  store().withdrawIssueClaim("missing");
  EXPECT_EQ(fingerprint(), unchanged);
  EXPECT_EQ(store().read().issueCreations->at(1).attemptedAt, t0);

  // After a withdrawal the intent can be claimed again, with the new time.
  store().claimIssueCreation(withdrawn.id, t0 + seconds(30));
  EXPECT_EQ(store().read().issueCreations->at(0).attemptedAt, t0 + seconds(30));
}

TEST_F(StoreGitHub, RecordedIssueMatchesTheRepositoryIgnoringASCIICase) {
  seed({localPlan("L")});
  IssueCreation intent =
      store().prepareIssueCreation({.planID = "L", .repository = "acme/widgets", .expectedPlanRevision = 3});
  struct Case {
    std::string id;
    std::string url;
    std::string error;  // empty: recorded
  };
  for (const Case& c : {
           // An unknown intent ID gets the mismatch message, not not-found.
           Case{"missing", "https://github.com/acme/widgets/issues/4", "Conflict: created issue identity mismatch"},
           Case{intent.id, "https://github.com/acme/gadgets/issues/4", "Conflict: created issue identity mismatch"},
           Case{intent.id, "https://github.com/acme-x/widgets/issues/4", "Conflict: created issue identity mismatch"},
           // GitHub answers with the canonical case of the repository.
           Case{intent.id, "https://GitHub.com/Acme/Widgets/issues/4", ""},
           Case{intent.id, "https://github.com/ACME/widgets/issues/5", ""},
       }) {
    Fingerprint before = fingerprint();
    if (c.error.empty()) {
      store().recordCreatedIssue(c.id, c.url);
      // The stored URL is the normalised form from GitHubSync::connection, not the caller's text.
      EXPECT_EQ(store().read().issueCreations->front().issueURL, GitHubSync::connection(c.url).issueURL) << c.url;
    } else {
      EXPECT_EQ(failure([&] { store().recordCreatedIssue(c.id, c.url); }), c.error) << c.url;
      EXPECT_EQ(fingerprint(), before) << c.url;
    }
  }
  // The last recording replaced the first; recording is not one of the
  // satisfied repeats that skip the write.
  EXPECT_EQ(store().read().issueCreations->front().issueURL, "https://github.com/ACME/widgets/issues/5");
  Fingerprint before = fingerprint();
  // Surrounding whitespace normalises to the same URL: the file is rewritten (new inode) with
  // identical bytes.
  store().recordCreatedIssue(intent.id, " https://github.com/ACME/widgets/issues/5\n");
  EXPECT_NE(fingerprint().inode, before.inode);
  EXPECT_EQ(fingerprint().bytes, before.bytes);
  // Recording an issue touches the intent only; the plan gets no connection.
  EXPECT_FALSE(plan("L").github) << "recording does not connect the plan";
}

// --- connecting and disconnecting -------------------------------------------

TEST_F(StoreGitHub, AttachRefusesInOrder) {
  // A plan already at the largest revision, so a change that must raise the revision is refused.
  Plan full = localPlan("Full", std::numeric_limits<std::int64_t>::max());
  seed({localPlan("L"), connectedPlan("C"), full});
  struct Case {
    std::string planID;
    std::string url;
    std::int64_t revision;
    std::string error;
  };
  for (const Case& c : {
           // Attach reports an unknown plan as "Not found: nope", unlike prepare's
           // unconnected-plan message.
           Case{"nope", "https://github.com/acme/other/issues/1", 9, "Not found: nope"},
           Case{"C", "https://github.com/acme/other/issues/1", 9,
                "Conflict: stale plan revision 9; current revision is 3; reload before retrying"},
           Case{"C", "https://github.com/acme/other/issues/1", 3,
                "Conflict: plan already connected; disconnect before replacing it"},
           // The host is compared after lower-casing it.
           Case{"L", "https://GITHUB.COM/acme/widgets/issues/7", 3,
                "Conflict: issue already belongs to a tracked plan; reuse that plan"},
           Case{"Full", "https://github.com/acme/other/issues/1", std::numeric_limits<std::int64_t>::max(),
                "Conflict: plan revision cannot be raised beyond 9223372036854775807"},
       }) {
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] {
                store().attachGitHub({.planID = c.planID, .issueURL = c.url, .expectedPlanRevision = c.revision});
              }),
              c.error)
        << c.planID;
    EXPECT_EQ(fingerprint(), before) << c.planID;
  }
}

TEST_F(StoreGitHub, AttachConnectsAndLogsIntoTheOutbox) {
  Plan local = localPlan("L");
  seed({local});
  // Mixed-case host and owner show that only the host is lower-cased; "Acme/Widgets" keeps its
  // case.
  store().attachGitHub(
      {.planID = "L", .issueURL = "https://GitHub.com/Acme/Widgets/issues/12", .expectedPlanRevision = 3},
      t0 + seconds(9));

  Plan connected = plan("L");
  ASSERT_TRUE(connected.github);
  EXPECT_EQ(connected.github->issueURL, "https://github.com/Acme/Widgets/issues/12");
  EXPECT_EQ(connected.github->repository, "Acme/Widgets");
  EXPECT_EQ(connected.revision, 4);
  EXPECT_EQ(connected.updatedAt, local.updatedAt);
  EXPECT_EQ(connected.todos, local.todos);

  StoreSnapshot s = store().read();
  ASSERT_EQ(s.events.size(), 1u);
  // The one github_connected event goes into both the event log and the outbox.
  EXPECT_EQ(s.outbox, s.events);
  const ProgressEvent& e = s.events.front();
  EXPECT_EQ(e.type, "github_connected");
  EXPECT_EQ(e.planID, "L");
  EXPECT_EQ(e.message, "Connected explicitly; local checklist preserved");
  EXPECT_EQ(e.createdAt, t0 + seconds(9));
  EXPECT_FALSE(e.runID || e.todoID || e.requestSignature);
}

TEST_F(StoreGitHub, DisconnectWaitsForTheLeaseThenRetiresTheOutbox) {
  Plan other = connectedPlan("O", "https://github.com/acme/other/issues/1");
  seed({connectedPlan("C"), other});
  StoreTestAccess::append(store(), event("E1", "C"));
  StoreTestAccess::append(store(), event("E2", "O"));
  store().beginSync("C", 3, t0);
  // E3 is appended after the batch began, so it is not part of that batch.
  StoreTestAccess::append(store(), event("E3", "C"));

  // "Not strictly before now" includes the lease's last instant.
  for (Timestamp now : {t0, t0 + seconds(119), t0 + seconds(120)}) {
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] { store().disconnectGitHub("C", 3, now); }),
              "Conflict: publication is in progress; wait for it to finish before disconnecting");
    EXPECT_EQ(fingerprint(), before);
  }
  // One microsecond past the lease end is the first instant at which disconnect is allowed.
  store().disconnectGitHub("C", 3, t0 + seconds(120) + microseconds(1));

  Plan local = plan("C");
  EXPECT_FALSE(local.github);
  EXPECT_EQ(local.revision, 4);
  EXPECT_EQ(local.creationRequestKey, "key-C") << "an existing key is kept";
  StoreSnapshot s = store().read();
  // Both of C's outbox entries are retired, E1 from the batch and E3 from after it, and the
  // github_disconnected event itself is not queued; only O's E2 remains.
  ASSERT_EQ(s.outbox.size(), 1u);
  EXPECT_EQ(s.outbox.front().id, "E2");
  EXPECT_EQ(s.events.back().type, "github_disconnected");
  EXPECT_EQ(s.events.back().message, "Local work retained; obsolete outbound updates retired");
}

TEST_F(StoreGitHub, DisconnectCases) {
  Plan keyless = connectedPlan("K");
  keyless.creationRequestKey.reset();
  Plan full = connectedPlan("F", "https://github.com/acme/f/issues/1", std::numeric_limits<std::int64_t>::max());
  seed({keyless, localPlan("L"), full});

  store().disconnectGitHub("K", 3);
  // A plan without a creation key gets one built from its ID on disconnect.
  EXPECT_EQ(plan("K").creationRequestKey, "disconnected:K");

  // A local plan is not refused: it gets the same treatment.
  store().disconnectGitHub("L", 3);
  EXPECT_EQ(plan("L").revision, 4);
  StoreSnapshot s = store().read();
  EXPECT_EQ(s.events.back().type, "github_disconnected");
  EXPECT_EQ(s.events.back().planID, "L");
  // Disconnecting a local plan logs the event, but the outbox stays empty.
  EXPECT_TRUE(s.outbox.empty());

  Fingerprint before = fingerprint();
  EXPECT_EQ(failure([&] { store().disconnectGitHub("nope", 3); }), "Not found: nope");
  // The earlier disconnect raised L to revision 4, so revision 3 is now stale.
  EXPECT_EQ(failure([&] { store().disconnectGitHub("L", 3); }),
            "Conflict: stale plan revision 3; current revision is 4; reload before retrying");
  EXPECT_EQ(failure([&] { store().disconnectGitHub("F", std::numeric_limits<std::int64_t>::max()); }),
            "Conflict: plan revision cannot be raised beyond 9223372036854775807");
  EXPECT_EQ(fingerprint(), before);
  // The refused disconnect at the largest revision leaves F connected.
  EXPECT_TRUE(plan("F").github);
}

// --- publication -------------------------------------------------------------

TEST_F(StoreGitHub, BeginRefusesInOrder) {
  seed({connectedPlan("C"), localPlan("L")});
  store().beginSync("C", 3, t0);
  struct Case {
    std::string planID;
    std::int64_t revision;
    std::string error;
  };
  for (const Case& c : {
           Case{"nope", 9, "Not found: nope"},
           Case{"L", 9, "Conflict: stale plan revision 9; current revision is 3; reload before retrying"},
           Case{"L", 3, "Conflict: connect GitHub before publishing"},
           Case{"C", 3, "Conflict: this plan already has a publication in progress"},
       }) {
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] { store().beginSync(c.planID, c.revision, t0 + seconds(1)); }), c.error) << c.planID;
    EXPECT_EQ(fingerprint(), before);
  }
}

TEST_F(StoreGitHub, LeaseRunsOutAfterExactly120Seconds) {
  Plan connected = connectedPlan("C");
  seed({connected});
  SyncBatch first = store().beginSync("C", 3, t0);
  EXPECT_TRUE(first.eventIDs.empty());
  // The batch carries the plan exactly as stored; no events were queued, so its event list is
  // empty.
  EXPECT_EQ(first.plan, connected);
  EXPECT_EQ(plan("C").github->activeSyncID, first.id);
  EXPECT_EQ(plan("C").github->syncLeaseUntil, t0 + seconds(120));

  // At exactly t0 + 120 s the lease still holds; one microsecond later a new batch takes it over.
  EXPECT_EQ(failure([&] { store().beginSync("C", 3, t0 + seconds(120)); }),
            "Conflict: this plan already has a publication in progress");
  SyncBatch second = store().beginSync("C", 3, t0 + seconds(120) + microseconds(1));
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(plan("C").revision, 3) << "a publication leaves the revision valid";

  // Once replaced, the first batch can no longer complete.
  EXPECT_EQ(failure([&] { store().completeSync(first, "https://github.com/acme/widgets/issues/7#c1"); }),
            "Conflict: publication batch no longer owns this connection");
  store().completeSync(second, "https://github.com/acme/widgets/issues/7#c2", t0 + seconds(130));
  GitHubConnection done = *plan("C").github;
  EXPECT_EQ(done.lastSyncedProgressHash, second.hash);
  EXPECT_EQ(done.lastCommentURL, "https://github.com/acme/widgets/issues/7#c2");
  EXPECT_EQ(done.lastSyncedAt, t0 + seconds(130));
  // Completion records hash, comment URL and time, and clears the lease and any earlier error.
  EXPECT_FALSE(done.activeSyncID || done.syncLeaseUntil || done.syncError);
}

TEST_F(StoreGitHub, CompletionRemovesExactlyTheBatchAndRepeatsWriteNothing) {
  seed({connectedPlan("C"), connectedPlan("O", "https://github.com/acme/other/issues/1")});
  StoreTestAccess::append(store(), event("E1", "C"));
  StoreTestAccess::append(store(), event("E2", "O"));
  SyncBatch batch = store().beginSync("C", 3, t0);
  EXPECT_EQ(batch.eventIDs, std::vector<std::string>{"E1"});
  StoreTestAccess::append(store(), event("E3", "C"));

  const std::string comment = "https://github.com/acme/widgets/issues/7#issuecomment-1";
  store().completeSync(batch, comment, t0 + seconds(2));
  std::vector<std::string> left;
  for (const ProgressEvent& e : store().read().outbox) left.push_back(e.id);
  // E3 arrived after the batch began and E2 belongs to O, so completion removes only E1.
  EXPECT_EQ(left, (std::vector<std::string>{"E2", "E3"}));

  Fingerprint before = fingerprint();
  // Repeating the same completion with the same comment is accepted and writes nothing; a
  // different comment URL is refused.
  store().completeSync(batch, comment, t0 + seconds(3));
  EXPECT_EQ(fingerprint(), before);
  EXPECT_EQ(failure([&] { store().completeSync(batch, comment + "0"); }),
            "Conflict: publication batch no longer owns this connection");
  EXPECT_EQ(fingerprint(), before);
}

TEST_F(StoreGitHub, CompletionAfterTheConnectionChangedIsRefused) {
  seed({connectedPlan("C"), connectedPlan("G", "https://github.com/acme/g/issues/1")});
  SyncBatch reconnected = store().beginSync("C", 3, t0);
  SyncBatch deleted = store().beginSync("G", 3, t0);
  store().failSync(reconnected, "gh failed");
  store().disconnectGitHub("C", 3, t0 + seconds(1));
  // C is reattached to the same URL at revision 4, which shows that the old batch is refused even
  // though the URL matches.
  store().attachGitHub({.planID = "C", .issueURL = kIssue, .expectedPlanRevision = 4}, t0 + seconds(2));
  StoreTestAccess::change(store(),
                          [](StoreSnapshot& s) { std::erase_if(s.plans, [](const Plan& p) { return p.id == "G"; }); });

  for (const SyncBatch* batch : {&reconnected, &deleted}) {
    Fingerprint before = fingerprint();
    EXPECT_EQ(failure([&] { store().completeSync(*batch, "https://x/c"); }),
              "Conflict: GitHub connection changed; old acknowledgement refused");
    // failSync for a batch whose connection changed is a silent no-op.
    store().failSync(*batch, "late");
    EXPECT_EQ(fingerprint(), before);
  }
}

TEST_F(StoreGitHub, FailureReleasesTheLeaseOnlyForTheHoldingBatch) {
  seed({connectedPlan("C")});
  StoreTestAccess::append(store(), event("E1", "C"));
  SyncBatch stale = store().beginSync("C", 3, t0);
  // Begun 121 seconds after t0, past the first lease, so holder takes over from stale.
  SyncBatch holder = store().beginSync("C", 3, t0 + seconds(121));

  Fingerprint before = fingerprint();
  // The superseded batch cannot release the lease or record its error.
  store().failSync(stale, "too late");
  EXPECT_EQ(fingerprint(), before);

  store().failSync(holder, "gh exited with status 1");
  GitHubConnection failed = *plan("C").github;
  EXPECT_EQ(failed.syncError, "gh exited with status 1");
  // The failure stores the error, clears the lease and records no hash. E1 stays queued for a
  // retry.
  EXPECT_FALSE(failed.activeSyncID || failed.syncLeaseUntil || failed.lastSyncedProgressHash);
  EXPECT_EQ(store().read().outbox.size(), 1u);

  before = fingerprint();
  store().failSync(holder, "again");
  EXPECT_EQ(fingerprint(), before) << "a released lease belongs to no batch";

  SyncBatch retry = store().beginSync("C", 3, t0 + seconds(122));
  // The retry batch picks up E1 again, and beginning clears the stored error.
  EXPECT_EQ(retry.eventIDs, std::vector<std::string>{"E1"});
  EXPECT_FALSE(plan("C").github->syncError);
}

TEST_F(StoreGitHub, RecordSyncSetsOnlyTheHash) {
  Plan connected = connectedPlan("C");
  seed({connected, localPlan("L")});
  // recordSync names its missing plan as "plan nope", unlike attach and disconnect.
  EXPECT_EQ(failure([&] { store().recordSync("nope", "h"); }), "Not found: plan nope");
  EXPECT_EQ(failure([&] { store().recordSync("L", "h"); }), "Conflict: local plans cannot be synchronized to GitHub");

  store().recordSync("C", "h1");
  connected.github->lastSyncedProgressHash = "h1";
  // Only the hash changed: the plan otherwise equals the seeded one, revision included.
  EXPECT_EQ(plan("C"), connected);
  Fingerprint before = fingerprint();
  store().recordSync("C", "h1");
  // A repeat of the same hash still rewrites the file (new inode) with the same bytes.
  EXPECT_NE(fingerprint().inode, before.inode) << "recording always persists";
  EXPECT_EQ(fingerprint().bytes, before.bytes);
}

}  // namespace
}  // namespace marlowick
