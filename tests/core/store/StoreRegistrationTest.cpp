/*
 * Exercises plan registration, GitHub checklist refresh, revision overflow guards and the
 * registration-retry queue against a store seeded through StoreFixture. The small builders (at,
 * local, issue, onIssue) give every plan the same title, revision and timestamp, so a seeded plan
 * and a plan passed in differ only in the field a case is about. Most tests seed a snapshot, call
 * one store method, then read the snapshot back, or use expectRefused and expectUntouched to check
 * the exact error text or that nothing was written. Where a refusal case breaks two rules, the
 * expected message shows which rule the store checks first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/store/QuorinStore.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// Largest int64 value; seeding a revision here means any further raise would overflow, which the
// revision tests expect to be refused.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Converts Unix seconds to a Timestamp; the builders pass one fixed value so separately built
// plans compare equal.
Timestamp at(std::int64_t seconds) { return timestamp::fromUnixSeconds(seconds); }

Plan local(std::string id, std::string key, std::vector<Todo> todos) {
  return Plan::localPlan(std::move(id), "Ship it", std::move(todos), std::nullopt, std::move(key), 0, at(1700000000));
}

// GitHub plan whose URL, repository and issue number are set independently, so cases can build a
// URL that disagrees with the plan's own repository or number.
Plan issue(std::string id, std::string url, std::string repository, std::int64_t number, std::vector<Todo> todos) {
  return Plan::gitHubPlan(std::move(id), std::move(repository), number, std::move(url), "Ship it", std::move(todos), 0,
                          at(1700000000), std::nullopt);
}

// Plan on issue 7 of o/r with a matching URL; seeded as G1 so later plans on the same issue run
// into it.
Plan onIssue(std::string id, std::vector<Todo> todos) {
  return issue(std::move(id), "https://github.com/o/r/issues/7", "o/r", 7, std::move(todos));
}

// --- register ---------------------------------------------------------------

using Registration = StoreFixture;

TEST_F(Registration, RefusalsInOrder) {
  Plan stored = local("L1", "key-1", {todo("T1"), todo("T2")});
  Plan bare = local("L0", "key-0", {});
  seed([&](StoreSnapshot& s) { s.plans = {stored, bare, onIssue("G1", {todo("T1")})}; });

  // Takes the plan by value, so the plan it is given keeps its title.
  auto withTitle = [](Plan p, std::string title) {
    p.title = std::move(title);
    return p;
  };
  // Keeps repository o/r and number 7 fixed, so only the URL decides the outcome.
  auto withURL = [](std::string url) { return issue("G2", std::move(url), "o/r", 7, {todo("T1")}); };
  Plan extraTodo = local("X", "key-1", {todo("T1"), todo("T2"), todo("T3")});
  Plan newAcceptance = local("X", "key-1", {todo("T1"), todo("T2")});
  newAcceptance.todos[1].acceptance = "Check it twice";
  Plan swapped = local("X", "key-1", {todo("T2"), todo("T1")});  // texts no longer line up with the stored order

  struct Case {
    std::string label;
    Plan plan;
    std::string what;
  };
  const std::string different =
      "Conflict: registration key already exists with different content; retrieve the plan before editing";
  for (const Case& c : {
           Case{"blank title beats changed IDs", withTitle(extraTodo, " \n"), "Conflict: plan title must not be empty"},
           Case{"no key", local("X", "", {}), "Conflict: local plans require a creation request key"},
           Case{"no issue number", issue("G2", "https://github.com/o/r/issues/0", "o/r", 0, {}),
                "Conflict: GitHub plans require repository and issue number"},
           Case{"empty issue URL", withURL(""), "Conflict: use a complete HTTPS GitHub issue URL"},
           Case{"plain http", withURL("http://github.com/o/r/issues/7"),
                "Conflict: use a complete HTTPS GitHub issue URL"},
           Case{"user in URL", withURL("https://me@github.com/o/r/issues/7"),
                "Conflict: use a complete HTTPS GitHub issue URL"},
           Case{"pull request", withURL("https://github.com/o/r/pull/7"),
                "Conflict: use an issue URL, not a repository or pull request"},
           Case{"other repository", withURL("https://github.com/o/other/issues/7"),
                "Conflict: issue URL does not match the plan's repository and issue number"},
           Case{"other number", withURL("https://github.com/o/r/issues/8"),
                "Conflict: issue URL does not match the plan's repository and issue number"},
           Case{"other owner on another host", withURL("https://evil.example/x/r/issues/7"),
                "Conflict: issue URL does not match the plan's repository and issue number"},
           Case{"one todo ID more", extraTodo, "Conflict: plan contains changed todo IDs"},
           Case{"one todo ID less", local("X", "key-1", {todo("T1")}), "Conflict: plan contains changed todo IDs"},
           Case{"changed acceptance", newAcceptance, different},
           Case{"changed title", withTitle(local("X", "key-1", {todo("T1"), todo("T2")}), "Ship it now"), different},
           Case{"reordered todos", swapped, different},
           Case{"stored plan without todos", local("X", "key-0", {todo("T1")}), different},
           Case{"same issue, new todo", onIssue("G9", {todo("T1"), todo("T2")}),
                "Conflict: plan contains changed todo IDs"},
       }) {
    // The label goes along only to name the failing case in test output.
    expectRefused([&] { store().registerPlan(c.plan); }, c.what, c.label);
  }
}

// A plan whose key or issue is already stored comes back as the stored plan, and nothing is
// written, even when its id, statuses, revision or workspace differ.
TEST_F(Registration, RepeatsReturnTheStoredPlanAndWriteNothing) {
  Plan stored = local("L1", "key-1", {todo("T1"), todo("T2", TodoStatus::completed)});
  stored.revision = 4;
  stored.todos[1].revision = 2;
  Plan twins = local("L2", "key-2", {todo("A"), todo("B")});
  // A and B get the same description and acceptance, so a repeat that swaps them still lines up by
  // text; the swapped plan refused in RefusalsInOrder has differing texts.
  twins.todos[1].description = twins.todos[0].description;
  twins.todos[1].acceptance = twins.todos[0].acceptance;
  Plan connected = onIssue("G1", {todo("T1")});
  seed([&](StoreSnapshot& s) { s.plans = {stored, twins, connected}; });
  // Read before the calls; each Case's expected reference points into this snapshot.
  StoreSnapshot seeded = store().read();

  // Another id, other statuses, revision 99 and another workspace still count as a repeat of
  // key-1, so none of these fields is compared.
  Plan progressed = local("other-id", "key-1", {todo("T1", TodoStatus::blocked), todo("T2")});
  progressed.revision = 99;
  progressed.workspacePath = "/elsewhere";
  Plan reordered = local("X", "key-2", {todo("B"), todo("A")});
  reordered.todos[0].description = reordered.todos[1].description;
  reordered.todos[0].acceptance = reordered.todos[1].acceptance;
  Plan sharesKey = onIssue("G5", {todo("T1"), todo("T2")});
  sharesKey.creationRequestKey = "key-1";
  struct Case {
    std::string label;
    Plan plan;
    // A reference, so the comparison uses the snapshot's stored plan itself.
    const Plan& expected;
  };
  // The upper-case host case matches G1, so the host part of the URL is compared without regard to
  // case.
  for (const Case& c : {
           Case{"local repeat with other statuses and revision", progressed, seeded.plans[0]},
           Case{"reordered todos whose texts still line up", reordered, seeded.plans[1]},
           Case{"GitHub plan on the same issue, host in upper case",
                issue("G9", "https://GitHub.COM/o/r/issues/7", "o/r", 7, {todo("T1")}), seeded.plans[2]},
           Case{"GitHub plan carrying a local plan's key", sharesKey, seeded.plans[0]},
       }) {
    // expectUntouched checks the call left the store file unchanged, and the EXPECT_EQ checks what
    // the call returned.
    expectUntouched([&] { EXPECT_EQ(store().registerPlan(c.plan), c.expected) << c.label; }, c.label);
  }
  // Still three plans, so no repeat appended a copy.
  EXPECT_EQ(store().read().plans.size(), 3u);
}

// Plans that match neither a stored key nor a stored issue are appended and returned exactly as
// passed in.
TEST_F(Registration, NewPlansAreStoredExactlyAsBuilt) {
  seed([&](StoreSnapshot& s) { s.plans = {onIssue("G1", {todo("T1")}), local("L1", "key-1", {})}; });
  // Same owner, repository and number as G1 on another host, so it is a different issue and a new
  // plan.
  Plan otherHost = issue("G2", "https://ghe.example.com/o/r/issues/7", "o/r", 7, {todo("T1")});
  Plan otherCase = issue("G3", "https://github.com/O/R/issues/7", "O/R", 7, {todo("T1")});  // repositories are exact
  Plan urlCase = issue("G4", "https://github.com/o/R/issues/8", "O/r", 8, {todo("T1")});    // but URL vs plan is not
  // Reuses L1's id under a new key; it is stored as a separate plan, and its revision 12 and
  // nextTodoID are kept as given.
  Plan sameID = local("L1", "key-new", {todo("T1", TodoStatus::completed)});
  sameID.revision = 12;
  sameID.nextTodoID = "T1";
  for (const Plan& plan : {otherHost, otherCase, urlCase, sameID}) {
    // Comparing against the input shows registration adds no ids, revisions or timestamps of its
    // own.
    EXPECT_EQ(store().registerPlan(plan), plan);
  }
  StoreSnapshot s = store().read();
  // Two seeded plans plus four new ones, appended in call order.
  ASSERT_EQ(s.plans.size(), 6u);
  EXPECT_EQ(s.plans[2], otherHost);
  EXPECT_EQ(s.plans[3], otherCase);
  EXPECT_EQ(s.plans[4], urlCase);
  EXPECT_EQ(s.plans[5], sameID);
  EXPECT_TRUE(s.events.empty()) << "registration writes no event";
}

using LocalRegistration = StoreFixture;

// A blank creation request key is refused before the store touches the disk.
TEST_F(LocalRegistration, BlankKeyIsRefusedBeforeAnyLock) {
  // The third key holds only non-ASCII space characters, so the blank test trims more than ASCII
  // whitespace.
  for (std::string key : {"", "  \n\t", "\u00a0\u3000"}) {
    try {
      store().registerLocal({.title = "Ship it", .todos = {todoInput("T1")}, .creationRequestKey = key});
      ADD_FAILURE() << "accepted a blank key";
    } catch (const StoreError& error) {
      EXPECT_STREQ(error.what(), "Conflict: creation request key must not be empty");
    }
  }
  // The store's parent folder must not exist afterwards, so the key check runs before any folder,
  // lock file or store file is created.
  EXPECT_FALSE(fs::exists(storePath().parent_path())) << "no folder, lock or store";
}

// registerLocal builds the plan itself, fills in id, revision and time, and later calls with the
// same key are repeats or conflicts.
TEST_F(LocalRegistration, BuildsAPlanAndRepeatsUnchanged) {
  Timestamp before = timestamp::now();
  Plan first = store().registerLocal({.title = "Ship it",
                                      .todos = {todoInput("T1"), todoInput("T2")},
                                      .workspacePath = "/work/app",
                                      .creationRequestKey = " key "});
  EXPECT_TRUE(first.id.starts_with("local:"));
  // Six characters for the "local:" prefix plus 36 for the rest of the generated id.
  EXPECT_EQ(first.id.size(), 6u + 36u);
  EXPECT_EQ(first.creationRequestKey, " key ") << "stored untrimmed";
  EXPECT_EQ(first.workspacePath, "/work/app");
  EXPECT_EQ(first.revision, 0);
  EXPECT_FALSE(first.github);
  // updatedAt is taken at the time of the call, so it is no earlier than the timestamp read just
  // before.
  EXPECT_GE(first.updatedAt, before);
  // Kept as the stored form that a repeat must return.
  Plan stored = store().read().plans.at(0);

  // The repeat leaves out workspacePath yet still matches, so the workspace takes no part in the
  // comparison.
  expectUntouched([&] {
    EXPECT_EQ(store().registerLocal(
                  {.title = "Ship it", .todos = {todoInput("T1"), todoInput("T2")}, .creationRequestKey = " key "}),
              stored);
  });
  // T3 replacing T2 changes the ID set, which gives the changed-ID message rather than the content
  // one.
  expectRefused(
      [&] {
        store().registerLocal(
            {.title = "Ship it", .todos = {todoInput("T1"), todoInput("T3")}, .creationRequestKey = " key "});
      },
      "Conflict: plan contains changed todo IDs");
  // Same IDs with a reworded description gives the content conflict.
  TodoInput reworded = todoInput("T2");
  reworded.description = "Do T2 differently";
  expectRefused(
      [&] {
        store().registerLocal(
            {.title = "Ship it", .todos = {todoInput("T1"), reworded}, .creationRequestKey = " key "});
      },
      "Conflict: registration key already exists with different content; retrieve the plan before editing");
  // Neither refusal stored anything.
  EXPECT_EQ(store().read().plans.size(), 1u);
  // "key" without spaces is a different key from " key ", so this registers a second plan.
  EXPECT_NE(store().registerLocal({.title = "Ship it", .todos = {todoInput("T1")}, .creationRequestKey = "key"}).id,
            first.id)
      << "keys are exact";
}

// --- checklist refresh --------------------------------------------------------

using ChecklistRefresh = StoreFixture;

// Every call passes the same duplicate checklist, so the unknown-plan and local-plan checks must
// run before duplicates are looked at.
TEST_F(ChecklistRefresh, RefusalsInOrder) {
  seed([&](StoreSnapshot& s) { s.plans = {local("L1", "key-1", {todo("T1")}), onIssue("G1", {todo("T1")})}; });
  std::vector<Todo> duplicates = {todo("T1"), todo("T1")};
  expectRefused([&] { store().reconcileGitHubChecklist("nope", "t", duplicates); }, "Not found: nope");
  expectRefused([&] { store().reconcileGitHubChecklist("L1", "t", duplicates); },
                "Conflict: local plans cannot be refreshed from GitHub");
  expectRefused([&] { store().reconcileGitHubChecklist("G1", "t", duplicates); },
                "Conflict: GitHub checklist contains duplicate todo IDs");
}

TEST_F(ChecklistRefresh, KeepsLocalProgressAndWritesOnlyRealChanges) {
  // pending (revision 3, human-owned, with a stage), done (completed), working (in progress under
  // run R1) and dropped, in a plan at revision 5.
  Plan plan = onIssue("G1", {todo("pending"), todo("done", TodoStatus::completed), todo("working"), todo("dropped")});
  plan.todos[0].revision = 3;
  plan.todos[0].owner = TaskOwner::human;
  plan.todos[0].stage = "old stage";
  plan.todos[2].status = TodoStatus::inProgress;
  plan.todos[2].assignedRunID = "R1";
  plan.revision = 5;
  seed([&](StoreSnapshot& s) { s.plans = {plan}; });

  Todo checked("pending", "Do pending, reworded", "", TodoStatus::completed);  // empty acceptance keeps the stored one
  Todo unchecked("done", "Do done", "Check done", TodoStatus::pending);
  Todo checkedWhileWorking("working", "Do working", "Check working", TodoStatus::completed);
  // A new, already completed item that carries evidence of its own; it is stored with that
  // evidence replaced by the checklist evidence line.
  Todo added("new", "Do new", "", TodoStatus::completed, std::nullopt, {"from the issue"});
  // A new open item, stored exactly as given.
  Todo addedOpen("open", "Do open", "Check open");
  std::vector<Todo> checklist = {checked, unchecked, checkedWhileWorking, added, addedOpen};
  store().reconcileGitHubChecklist("G1", "Ship it, refreshed", checklist);

  StoreSnapshot s = store().read();
  const Plan& refreshed = s.plans.at(0);
  const std::string evidence = "GitHub checklist reports completion: https://github.com/o/r/issues/7";
  EXPECT_EQ(refreshed.title, "Ship it, refreshed");
  EXPECT_EQ(refreshed.revision, 6);
  EXPECT_GT(refreshed.updatedAt, plan.updatedAt);
  ASSERT_EQ(refreshed.todos.size(), 6u);
  Todo completed = plan.todos[0];
  completed.description = "Do pending, reworded";
  completed.stage.reset();
  completed.status = TodoStatus::completed;
  completed.evidence = {evidence};
  completed.revision = 4;
  EXPECT_EQ(refreshed.todos[0], completed) << "owner, acceptance and the rest are kept";
  EXPECT_EQ(refreshed.todos[1], plan.todos[1]) << "unchecking never reopens";
  EXPECT_EQ(refreshed.todos[2], plan.todos[2]) << "checking never overrides work in progress";
  EXPECT_EQ(refreshed.todos[3], plan.todos[3]) << "dropped from the checklist, kept in the plan";
  Todo addedStored = added;
  addedStored.evidence = {evidence};
  EXPECT_EQ(refreshed.todos[4], addedStored);
  EXPECT_EQ(refreshed.todos[5], addedOpen);

  ASSERT_EQ(s.events.size(), 1u);
  const ProgressEvent& event = s.events[0];
  EXPECT_EQ(event.type, "github_checklist_refreshed");
  EXPECT_EQ(event.planID, "G1");
  EXPECT_EQ(event.message, "Refreshed 5 GitHub checklist items; retained local evidence and historical IDs");
  EXPECT_FALSE(event.runID || event.todoID || event.requestSignature);
  EXPECT_TRUE(event.evidence.empty());
  // Only the length of the generated event id is checked.
  EXPECT_EQ(event.id.size(), 36u);
  EXPECT_TRUE(s.outbox.empty()) << "a refresh is never published back";

  // The identical checklist and title change nothing, so the file stays untouched and no event is
  // added.
  expectUntouched([&] { store().reconcileGitHubChecklist("G1", "Ship it, refreshed", checklist); }, "same checklist");

  // A title change alone still raises the revision from 6 to 7 and records a second event.
  store().reconcileGitHubChecklist("G1", "Only the title", checklist);
  s = store().read();
  EXPECT_EQ(s.plans[0].revision, 7);
  EXPECT_EQ(s.events.size(), 2u);
}

// --- revisions at the top of the range ----------------------------------------

using RevisionLimits = StoreFixture;

TEST_F(RevisionLimits, RefreshRefusesToWrapARevision) {
  Plan full = onIssue("G1", {todo("T1")});
  full.revision = kMax;
  Plan fullTodo = issue("G2", "https://github.com/o/r/issues/8", "o/r", 8, {todo("T1")});
  fullTodo.todos[0].revision = kMax;
  seed([&](StoreSnapshot& s) { s.plans = {full, fullTodo}; });
  // The new title would raise G1's revision.
  expectRefused([&] { store().reconcileGitHubChecklist("G1", "New title", {todo("T1")}); },
                "Conflict: plan revision cannot be raised beyond 9223372036854775807");
  // Checking T1 would raise its revision.
  expectRefused([&] { store().reconcileGitHubChecklist("G2", "Ship it", {todo("T1", TodoStatus::completed)}); },
                "Conflict: todo T1 revision cannot be raised beyond 9223372036854775807");
  // A refresh that changes nothing raises nothing and so still succeeds.
  expectUntouched([&] { store().reconcileGitHubChecklist("G1", "Ship it", {todo("T1")}); });
}

// --- registration retries -----------------------------------------------------

using RegistrationRetryQueue = StoreFixture;

// A retry's id combines repository and issue number as "github:<repository>#<number>"; queuing the
// same id twice keeps the first entry, and repository case makes a different id.
TEST_F(RegistrationRetryQueue, QueuesOncePerIDAndClearsAlwaysWriting) {
  // Number and URL are fixed, so only the repository and reason vary.
  auto retry = [](std::string repository, std::string reason) {
    return RegistrationRetry::make(std::move(repository), 7, "https://github.com/o/r/issues/7", std::move(reason),
                                   at(1700000000));
  };
  store().enqueueRegistrationRetry(retry("o/r", "first failure"));
  // The second failure for o/r#7 leaves the file untouched and keeps the first reason.
  expectUntouched([&] { store().enqueueRegistrationRetry(retry("o/r", "second failure")); });
  store().enqueueRegistrationRetry(retry("O/R", "other id"));
  StoreSnapshot s = store().read();
  ASSERT_EQ(s.registrationRetries.size(), 2u);
  EXPECT_EQ(s.registrationRetries[0].reason, "first failure");

  // Clearing an unknown id writes a new file (another inode) with the same bytes, so clearing
  // always rewrites.
  Fingerprint before = fingerprint();
  store().clearRegistrationRetry("github:nothing#1");
  EXPECT_NE(fingerprint().inode, before.inode) << "clearing rewrites even when nothing goes";
  EXPECT_EQ(fingerprint().bytes, before.bytes);
  // Removes only the lower-case entry; the "O/R" retry remains.
  store().clearRegistrationRetry("github:o/r#7");
  s = store().read();
  ASSERT_EQ(s.registrationRetries.size(), 1u);
  EXPECT_EQ(s.registrationRetries[0].id, "github:O/R#7");
}

}  // namespace
}  // namespace marlowick
