/*
 * Tests how the store's plans and runs become companion wire plans. project takes a store snapshot
 * and a sharing config and publishes the plans shown in the active view under their wire IDs. It
 * also lists every plan it skips, with a reason. projection handles a single plan and returns
 * either the wire plan or the skip reason, which the projected helper unwraps. Further tests cover
 * scrubbing and capping of free text, identity collisions, issue URLs, which runs are sent and how
 * children fold into them, and how asks are carried.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "companion/CompanionProjection.h"
#include "companion/CompanionTesting.h"

namespace marlowick {
namespace {

using namespace viewtest;
using companiontest::storeOf;
using companiontest::workPlan;
namespace Projection = CompanionProjection;

std::vector<std::string> keysOf(const CompanionWirePlans& plans) {
  std::vector<std::string> keys;
  for (const auto& entry : plans) keys.push_back(entry.first);
  return keys;
}

std::vector<std::string> runIDsOf(const wire::CompanionWirePlan& plan) {
  std::vector<std::string> ids;
  for (const auto& r : plan.runs) ids.push_back(r.runID);
  return ids;
}

wire::CompanionWirePlan projected(const Plan& plan, const std::vector<Run>& runs, bool evidence = false,
                                  bool askText = true) {
  // evidence and askText pass straight to projection. A skip fails the test and yields an empty
  // wire plan, so the caller's later checks still run.
  CompanionPlanProjection result = Projection::projection(plan, runs, evidence, askText);
  if (!result.wirePlan()) {
    ADD_FAILURE() << "skipped: " << *result.skipReason();
    return {};
  }
  return *result.wirePlan();
}

TEST(CompanionProjection, SkipsAShownPlanTheWireCannotCarryWithItsReasonAndPublishesTheRest) {
  auto withTodos = [](std::vector<Todo> todos, std::string id = "broken") {
    todos.front().status = TodoStatus::inProgress;
    return viewtest::localPlan(std::move(id), std::move(todos));
  };
  auto gitHub = [](std::int64_t issueNumber) {
    Plan plan = viewtest::gitHubPlan("broken", {todo("t1", TodoStatus::inProgress)});
    plan.github->issueNumber = issueNumber;
    return plan;
  };
  std::string longID(201, 'i');
  std::vector<Todo> tooMany;
  for (int i = 0; i < 501; ++i) tooMany.push_back(todo("t" + std::to_string(i)));
  struct Case {
    const char* name;
    Plan plan;
    std::string reason;
  } cases[] = {
      {"blank title", workPlan("broken", " \n\t"), "it has no title"},
      {"title of invisible characters", workPlan("broken", "\u200b\u200d"), "it has no title"},
      {"blank description", withTodos({Todo("t1", " \n")}), "todo \"t1\" has no description"},
      {"description of a control character", withTodos({Todo("t1", "\u0007")}), "todo \"t1\" has no description"},
      {"empty todo ID", withTodos({Todo("", "Do it")}), "a todo ID is empty or longer than 200 characters"},
      {"201-scalar todo ID", withTodos({Todo("\u00e9" + longID.substr(1), "Do it")}),
       "a todo ID is empty or longer than 200 characters"},
      {"space in a local ID", workPlan("my plan"), "its plan ID cannot be expressed as a companion local: ID"},
      {"slash in a local ID", workPlan("a/b"), "its plan ID cannot be expressed as a companion local: ID"},
      {"issue 0", gitHub(0),
       "its GitHub connection is not a usable owner/name#number reference (repository \"o/r\", issue 0)"},
      {"eleven-digit issue", gitHub(12345678901), "GitHub planID must be github:<repository>#<issueNumber>"},
      {"too many todos", withTodos(tooMany), "too many todos or runs"},
      {"repeated todo ID", withTodos({todo("t1"), todo("t1")}), "duplicate todoID"},
  };
  // Each broken plan is stored beside a good one. It must appear in skipped with its reason while
  // local:good is still published, and projecting it alone must give the same reason.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planID = c.plan.id;
    Projection::Projected result = Projection::project(storeOf({c.plan, workPlan("good")}), {}, kNow);
    EXPECT_EQ(result.skipped, (std::vector<CompanionSkippedPlan>{{planID, c.reason}}));
    EXPECT_EQ(keysOf(result.plans), std::vector<std::string>{"local:good"});
    EXPECT_EQ(*Projection::projection(c.plan, {}, false, true).skipReason(), c.reason);
  }
  // The bounds themselves pass.
  EXPECT_TRUE(Projection::projection(withTodos({Todo(std::string(200, 'i'), "Do it")}), {}, false, true).wirePlan());
  EXPECT_TRUE(Projection::projection(gitHub(1234567890), {}, false, true).wirePlan());
}

TEST(CompanionProjection, TheFirstPlanWithAnIDOrAnIdentityIsPublishedAndTheOthersAreSkipped) {
  Plan first = viewtest::localPlan("dup", {todo("t1")}, "First");  // shown only through the second
  Plan second = workPlan("dup", "Second");
  Plan third = workPlan("dup", "");
  // The snapshot order is First, Second, Plain, Prefixed, then the untitled dup, and the first
  // claimant of an ID or wire identity wins. The untitled dup is reported only as a duplicate, not
  // for its missing title. Plan local:x loses because plan x already claims local:x.
  StoreSnapshot snapshot = storeOf({second, workPlan("x", "Plain"), workPlan("local:x", "Prefixed"), third}, {});
  snapshot.plans.insert(snapshot.plans.begin(), first);

  Projection::Projected result = Projection::project(snapshot, {}, kNow);
  EXPECT_EQ(keysOf(result.plans), (std::vector<std::string>{"local:dup", "local:x"}));
  EXPECT_EQ(result.plans.at("local:dup").title, "First");
  EXPECT_EQ(result.plans.at("local:x").title, "Plain");
  const std::string duplicate = "the store holds more than one plan with this ID; only the first is published";
  EXPECT_EQ(result.skipped,
            (std::vector<CompanionSkippedPlan>{
                {"dup", duplicate},
                {"dup", duplicate},
                {"local:x", "plan x is already published as local:x; only one plan can carry that identity"}}));
}

TEST(CompanionProjection, SortsTheSkipListByPlanIDThenReason) {
  // The untitled first mid still claims the ID, so the titled second is the duplicate; entries are
  // ordered by ID and then by reason text.
  StoreSnapshot snapshot = storeOf({workPlan("zeta", ""), workPlan("alpha", ""), workPlan("mid", ""), workPlan("mid")});
  EXPECT_EQ(Projection::skippedPlans(snapshot, {}, kNow),
            (std::vector<CompanionSkippedPlan>{
                {"alpha", "it has no title"},
                {"mid", "it has no title"},
                {"mid", "the store holds more than one plan with this ID; only the first is published"},
                {"zeta", "it has no title"}}));
}

TEST(CompanionProjection, PublishesExactlyWhatTheActiveViewShows) {
  Plan archived = workPlan("archived");
  archived.archivedAt = ago(60);
  Plan sharedOnly = viewtest::localPlan("shared", {todo("t1")});
  // The archived plan and sharedOnly, despite its ID being in sharedPlanIDs, stay out; only the
  // shown plan is published.
  StoreSnapshot snapshot = storeOf({workPlan("shown"), archived}, {sharedOnly});
  CompanionSharingConfig sharing{.sharedPlanIDs = {"shared"}};
  EXPECT_EQ(keysOf(Projection::project(snapshot, sharing, kNow).plans), std::vector<std::string>{"local:shown"});

  // An archived plan stays unpublished even when a later plan with its ID is shown.
  StoreSnapshot shadowed = storeOf({archived, workPlan("archived", "Again")});
  Projection::Projected result = Projection::project(shadowed, {}, kNow);
  // The archived plan still holds its ID, so nothing is published and exactly one skip entry is
  // reported.
  EXPECT_TRUE(result.plans.empty());
  EXPECT_EQ(result.skipped.size(), 1u);
}

TEST(CompanionProjection, ScrubsAndCapsEveryFreeTextTitlesAndDescriptionsIncluded) {
  Plan plan = workPlan("p", "Rotate token=abc123 for ops@example.com");
  plan.todos.front().description = "Fix\n   ~/src/main.cpp\tand mwp_abcdefgh12";
  plan.todos.push_back(Todo("t2", modeltest::repeat("long words ", 400)));
  plan.title += modeltest::repeat(" wxyz", 250);
  wire::CompanionWirePlan out = projected(plan, {});

  // Runs of whitespace collapse to one space and each sensitive span becomes a bracketed
  // placeholder. The title is cut to exactly 1000 code points ending in an ellipsis, and
  // descriptions to 4000.
  EXPECT_TRUE(out.title.starts_with("Rotate token=[redacted] for [email] "));
  EXPECT_EQ(wire::CompanionWire::codePointLength(out.title), 1000);
  EXPECT_TRUE(out.title.ends_with("\u2026"));
  EXPECT_EQ(out.todos[0].description, "Fix [path] and [token]");
  EXPECT_EQ(wire::CompanionWire::codePointLength(out.todos[1].description), 4000);
}

TEST(CompanionProjection, BuildsTheWirePlanFromTheStoredOne) {
  Plan plan = viewtest::localPlan("p", {todo("t1", TodoStatus::completed), todo("t2"), todo("t3")});
  // Negative revisions are clamped to 0 on the wire; positive ones pass through.
  plan.revision = -4;
  plan.todos[1].revision = -1;
  plan.todos[2].revision = 6;
  plan.todos[2].evidence = {"ran the suite", " \n"};
  plan.nextTodoID = "t2";
  wire::CompanionWirePlan out = projected(plan, {});
  EXPECT_EQ(out.planID, "local:p");
  EXPECT_EQ(out.source, PlanSource::local);
  EXPECT_FALSE(out.github);
  EXPECT_EQ(out.revision, 0);
  EXPECT_EQ(out.updatedAt, plan.updatedAt);
  EXPECT_EQ(out.nextTodoID, "t2");
  for (std::size_t i = 0; i < out.todos.size(); ++i) {
    EXPECT_EQ(out.todos[i].order, static_cast<std::int64_t>(i));
    EXPECT_FALSE(out.todos[i].startedAt || out.todos[i].completedAt || out.todos[i].evidenceSummary);
  }
  EXPECT_EQ(out.todos[1].revision, 0);
  EXPECT_EQ(out.todos[2].revision, 6);
  EXPECT_EQ(out.todos[0].status, TodoStatus::completed);

  // With evidence on, the blank second entry adds nothing and the summary is the first entry
  // alone.
  EXPECT_EQ(projected(plan, {}, true).todos[2].evidenceSummary, "ran the suite");
  plan.nextTodoID = "t1";  // completed: no longer next
  EXPECT_FALSE(projected(plan, {}).nextTodoID);
}

TEST(CompanionProjection, ChoosesEvidenceSummariesPerPlan) {
  Plan plan = workPlan("p");
  plan.todos.front().evidence = {"see /Users/me/log.txt"};
  StoreSnapshot snapshot = storeOf({plan});
  CompanionSharingConfig sharing{.evidenceSummaryPlanIDs = {"p"}};
  // Listed by store ID, plan p gets a scrubbed summary, its home path replaced by [path].
  EXPECT_EQ(Projection::project(snapshot, sharing, kNow).plans.at("local:p").todos[0].evidenceSummary, "see [path]");
  sharing.evidenceSummaryPlanIDs = {"local:p"};  // store IDs, not wire IDs
  EXPECT_FALSE(Projection::project(snapshot, sharing, kNow).plans.at("local:p").todos[0].evidenceSummary);
}

TEST(CompanionProjection, CarriesTheIssueURLOnlyWhenItPointsAtThePlansIssue) {
  struct Case {
    std::string stored;
    std::optional<std::string> carried;
  } cases[] = {
      {" https://github.com/o/r/issues/7\n", "https://github.com/o/r/issues/7"},
      {"https://github.com/o/r/pull/7", "https://github.com/o/r/pull/7"},
      {"https://www.github.com/o/r/issues/7", std::nullopt},
      {"https://github.com/o/r/issues/8", std::nullopt},
      {"https://github.com/o/other/issues/7", std::nullopt},
      {"http://github.com/o/r/issues/7", std::nullopt},
  };
  // Only an https link on the GitHub host without www, naming the plan's repository and issue
  // number, is carried, after trimming surrounding whitespace; a pull link with the same number
  // passes too. Any other link leaves issueURL empty, while the repository and number still go
  // out.
  for (const Case& c : cases) {
    Plan plan = viewtest::gitHubPlan("g", {todo("t1")});
    plan.github->issueURL = c.stored;
    wire::CompanionWirePlan out = projected(plan, {});
    EXPECT_EQ(out.planID, "github:o/r#7");
    EXPECT_EQ(out.source, PlanSource::github);
    EXPECT_EQ(out.github, (wire::CompanionGitHubRef{.repository = "o/r", .issueNumber = 7, .issueURL = c.carried}))
        << c.stored;
  }
}

TEST(CompanionProjection, NamesEachPlansWireIdentities) {
  Plan github = viewtest::gitHubPlan("g1", {});
  Plan badRepository = viewtest::gitHubPlan("g2", {});
  badRepository.github->repository = "no-slash";
  struct Case {
    Plan plan;
    std::optional<std::string> wireID;
    std::set<std::string> identities;
  } cases[] = {
      {viewtest::localPlan("abc", {}), "local:abc", {"local:abc"}},
      {viewtest::localPlan("local:abc", {}), "local:abc", {"local:abc", "local:local:abc"}},
      {viewtest::localPlan("github:o/r#5", {}), std::nullopt, {"github:o/r#5"}},
      {viewtest::localPlan("a b", {}), std::nullopt, {}},
      {github, "github:o/r#7", {"github:o/r#7", "local:g1"}},
      {badRepository, std::nullopt, {"local:g2"}},
  };
  // A local plan's wire ID gains the local: prefix unless it already has one, in which case both
  // spellings are identities. A local ID shaped like a GitHub reference, or one holding a space,
  // has no wire ID. A GitHub plan is identified by its reference and its local ID, falling back to
  // the local one alone when the repository has no slash.
  for (const Case& c : cases) {
    EXPECT_EQ(Projection::wirePlanID(c.plan), c.wireID) << c.plan.id;
    EXPECT_EQ(Projection::wirePlanIdentities(c.plan), c.identities) << c.plan.id;
  }
}

// --- Runs ---

Timestamp startedAt(int minutes) { return modeltest::at("2026-03-01T00:00:00Z") + std::chrono::minutes(minutes); }

marlowick::Run planRun(std::string id, RunStatus status, Timestamp lastActivity, int startMinute) {
  marlowick::Run r = run(std::move(id), "p", status, lastActivity);
  // Every run belongs to plan p; the start is a minute offset from a fixed base, so start order is
  // set apart from last activity.
  r.startedAt = startedAt(startMinute);
  return r;
}

TEST(CompanionProjection, SendsTheLiveRunsThenTheMostRecentOthersInStartOrder) {
  std::vector<marlowick::Run> runs;
  for (int i = 0; i < 25; ++i) {
    char id[4];
    std::snprintf(id, sizeof id, "f%02d", i);
    // f00 is the most recently active; the newer a run, the later it started.
    runs.push_back(planRun(id, RunStatus::finished, ago(1000 + 10 * i), 100 - i));
  }
  runs[18].lastActivityAt = runs[17].lastActivityAt;  // a tie: the greater run ID wins the last slot
  // a1 and a2 are live (active, and waiting for the user) though long idle; other belongs to plan
  // q and must not appear.
  runs.push_back(planRun("a1", RunStatus::active, ago(5000), 1));
  runs.push_back(planRun("a2", RunStatus::waitingForUser, ago(6000), 2));
  runs.push_back(planRun("other", RunStatus::active, ago(1), 3));
  runs.back().planID = "q";

  wire::CompanionWirePlan out = projected(viewtest::localPlan("p", {todo("t1")}), runs);
  // 20 runs go out: the two live ones first, then the 18 most recently active others, f00 to f16
  // plus the tie winner f18, in start order. a1 started at minute 1, f18 at 82 and f00 at 100.
  std::vector<std::string> expected = {"a1", "a2", "f18"};
  for (int i = 16; i >= 0; --i) expected.push_back(runs[i].id);
  EXPECT_EQ(runIDsOf(out), expected);

  // Equal start times put the smaller run ID first.
  std::vector<marlowick::Run> tied = {planRun("b", RunStatus::finished, ago(1), 0),
                                      planRun("a", RunStatus::finished, ago(2), 0)};
  EXPECT_EQ(runIDsOf(projected(viewtest::localPlan("p", {todo("t1")}), tied)), (std::vector<std::string>{"a", "b"}));
}

TEST(CompanionProjection, FoldsChildRunsIntoTheirParent) {
  marlowick::Run parent = planRun("P", RunStatus::finished, ago(100), 0);
  parent.agent = modeltest::repeat("agent ", 20);
  marlowick::Run late = planRun("C1", RunStatus::active, ago(50), 20);
  late.parentRunID = "P";
  late.agent = " ";
  marlowick::Run early = planRun("C2", RunStatus::finished, ago(60), 10);
  early.parentRunID = "P";
  early.agent = "ops@example.com";
  early.handoff = handoff(EndingReason::decision, ask("Keep the cache?"));
  marlowick::Run grandchild = planRun("G", RunStatus::active, ago(40), 30);
  grandchild.parentRunID = "C1";
  grandchild.handoff = handoff(EndingReason::decision, ask("Not asked"));
  marlowick::Run selfParent = planRun("S", RunStatus::finished, ago(500), 40);
  selfParent.parentRunID = "S";
  marlowick::Run orphan = planRun("O", RunStatus::finished, ago(600), 50);
  orphan.parentRunID = "gone";

  wire::CompanionWirePlan out =
      projected(viewtest::localPlan("p", {todo("t1")}), {late, parent, grandchild, early, selfParent, orphan});
  // C1 and C2 fold into P. G, a child of C1, is neither listed nor counted. A run naming itself as
  // parent and one naming a missing parent are listed on their own, in start order.
  EXPECT_EQ(runIDsOf(out), (std::vector<std::string>{"P", "S", "O"}));
  const wire::CompanionWireRun& folded = out.runs[0];
  // P's 120-character agent is capped at 64 code points with an ellipsis. Children's agents are
  // scrubbed, and a blank one becomes unknown. C2's open ask is taken since P has none of its own;
  // G's ask is not.
  EXPECT_EQ(wire::CompanionWire::codePointLength(folded.agent), 64);
  EXPECT_TRUE(folded.agent.ends_with("\u2026"));
  EXPECT_EQ(folded.childCount, 2);
  EXPECT_EQ(folded.agents, (std::vector<std::string>{"[email]", "unknown"}));
  ASSERT_TRUE(folded.ask);
  EXPECT_EQ(folded.ask->text, "Keep the cache?");
  // A run with no children sends no child fields at all.
  EXPECT_FALSE(out.runs[1].childCount || out.runs[1].agents || out.runs[1].ask);

  // The run's own open ask comes first; a resolved one counts for nothing.
  parent.handoff = handoff(EndingReason::decision, ask("Own question"));
  EXPECT_EQ(projected(viewtest::localPlan("p", {todo("t1")}), {parent, early}).runs[0].ask->text, "Own question");
  parent.handoff->resolvedAt = ago(1);
  early.handoff->resolvedAt = ago(1);
  EXPECT_FALSE(projected(viewtest::localPlan("p", {todo("t1")}), {parent, early}).runs[0].ask);
}

TEST(CompanionProjection, AChildsOpenAskKeepsItsParentAmongTheLiveRuns) {
  std::vector<marlowick::Run> runs;
  // 21 finished runs are more recently active than parent, so with 20 slots recency alone would
  // drop parent.
  for (int i = 0; i < 21; ++i) runs.push_back(planRun("n" + std::to_string(i + 10), RunStatus::finished, ago(10), i));
  marlowick::Run quiet = planRun("parent", RunStatus::finished, ago(9000), 0);
  marlowick::Run asking = planRun("child", RunStatus::finished, ago(9000), 0);
  asking.parentRunID = "parent";
  asking.handoff = handoff(EndingReason::decision, ask());
  runs.push_back(quiet);
  runs.push_back(asking);
  std::vector<std::string> ids = runIDsOf(projected(viewtest::localPlan("p", {todo("t1")}), runs));
  // The child's open ask makes parent count as live, so it keeps a slot.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_NE(std::ranges::find(ids, "parent"), ids.end());

  asking.handoff.reset();
  asking.status = RunStatus::active;  // a child's own status does not count
  runs.back() = asking;
  ids = runIDsOf(projected(viewtest::localPlan("p", {todo("t1")}), runs));
  EXPECT_EQ(std::ranges::find(ids, "parent"), ids.end());
}

// --- Asks ---

TEST(CompanionProjection, ProjectsAsksScrubbedAndWithinTheirLimits) {
  // The text has a double space and a token assignment. The options hold a blank, a password, 100
  // characters and a fifth entry.
  Ask full{.text = "Use  token=abc123 here?",
           .kind = AskKind::check,
           .options = {"Yes", " ", "password: hunter2", std::string(100, 'o'), "Fifth"},
           .location = "line 12 of the parser"};
  wire::CompanionWireAsk out = Projection::wireAsk(full, true);
  EXPECT_EQ(out.kind, AskKind::check);
  EXPECT_EQ(out.text, "Use token=[redacted] here?");
  ASSERT_TRUE(out.options);
  EXPECT_EQ(out.options->size(), 3u);  // the blank one is dropped and the fifth never considered
  EXPECT_EQ((*out.options)[1], "password: [redacted]");
  // Options are capped at 80 code points.
  EXPECT_EQ(wire::CompanionWire::codePointLength((*out.options)[2]), 80);
  EXPECT_EQ(out.location, "line 12 of the parser");

  struct Case {
    const char* name;
    Ask ask;
    bool includeText;
    wire::CompanionWireAsk expected;
  } cases[] = {
      {"without ask text", full, false, {.kind = AskKind::check}},
      {"text scrubbed to nothing",
       {.text = "\u200b", .kind = AskKind::unblock, .options = {"A"}, .location = "here"},
       true,
       {.kind = AskKind::unblock}},
      {"only blank options", {.text = "Go?", .options = {" ", "\t"}}, true, {.text = "Go?"}},
      {"a path location", {.text = "Go?", .location = "in src/app/main.cpp"}, true, {.text = "Go?"}},
      {"a link location", {.text = "Go?", .location = "at https://example.com"}, true, {.text = "Go?"}},
      {"a blank location", {.text = "Go?", .location = " "}, true, {.text = "Go?"}},
  };
  // Without ask text only the kind goes out, and text that scrubs to nothing drops the options and
  // location too. Blank options and blank locations vanish, and a location holding a path or link
  // is dropped rather than scrubbed.
  for (const Case& c : cases) EXPECT_EQ(Projection::wireAsk(c.ask, c.includeText), c.expected) << c.name;

  Ask longAsk{.text = std::string(300, 'q'), .location = std::string(250, 'l')};
  wire::CompanionWireAsk capped = Projection::wireAsk(longAsk, true);
  // Ask text is capped at 280 code points, and the location at 200.
  EXPECT_EQ(wire::CompanionWire::codePointLength(*capped.text), 280);
  EXPECT_EQ(wire::CompanionWire::codePointLength(*capped.location), 200);
}

TEST(CompanionProjection, OnlyABlockedTodoCarriesItsAsk) {
  Plan plan = viewtest::localPlan("p", {todo("t1", TodoStatus::blocked), todo("t2", TodoStatus::pending)});
  plan.todos[0].ask = ask("Which database?");
  plan.todos[1].ask = ask("Stale question");
  wire::CompanionWirePlan out = projected(plan, {});
  EXPECT_EQ(out.todos[0].ask, (wire::CompanionWireAsk{.text = "Which database?"}));
  EXPECT_FALSE(out.todos[1].ask);
  // With askText off only the kind is carried, here the default decide.
  EXPECT_EQ(projected(plan, {}, false, false).todos[0].ask, (wire::CompanionWireAsk{.kind = AskKind::decide}));
  // wirePlan called with three arguments keeps the ask text.
  EXPECT_EQ(Projection::wirePlan(plan, {}, false)->todos[0].ask->text, "Which database?");
}

}  // namespace
}  // namespace marlowick
