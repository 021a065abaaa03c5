#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/views/CompletionCelebrations.h"
#include "core/views/ViewsTesting.h"
#include "platform/Files.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

using namespace viewtest;
namespace fs = std::filesystem;

// Changes a todo as the store would: a new status and a raised revision.
void set(Plan& plan, const std::string& todoID, TodoStatus status) {
  for (Todo& t : plan.todos) {
    if (t.id != todoID) continue;
    t.status = status;
    ++t.revision;
  }
}

// Returns queued plan ids in queue order, so tests check the order as well as the contents.
std::vector<std::string> pendingIDs(const CompletionCelebrations& state) {
  std::vector<std::string> ids;
  for (const Plan& p : state.pending) ids.push_back(p.id);
  return ids;
}

std::vector<std::string> todoIDs(const CompletionCelebrations& state) {
  std::vector<std::string> ids;
  for (const auto& c : state.pendingTodos()) ids.push_back(c.id);
  return ids;
}

TEST(CompletionCelebrationsPlans, QueuesOnlyAChangeToCompleteThatWasSeen) {
  CompletionCelebrations state;
  Plan seenDone = localPlan("done", {todo("a", TodoStatus::completed)});
  Plan first = localPlan("first", {todo("a")});
  Plan second = localPlan("second", {todo("a")});
  // First sighting of every plan sets only the baseline, so even "done", complete from the start,
  // is never queued.
  state.observe({seenDone, first, second});
  EXPECT_TRUE(state.pending.empty());

  set(second, "a", TodoStatus::completed);
  // second completes before first, so the queue follows the order of completion rather than the
  // order of the plans.
  state.observe({seenDone, first, second});
  set(first, "a", TodoStatus::completed);
  state.observe({seenDone, first, second});
  EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"second", "first"}));

  // Still complete: refreshed in place, keeping the queue position.
  second.title = "Renamed";
  state.observe({seenDone, first, second});
  EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(state.pending[0].title, "Renamed");

  // Skipping everything is not completion.
  Plan skippedOnly = localPlan("skipped", {todo("a")});
  // skippedOnly is observed while still open so the next step is a seen change; it shows that
  // all-skipped is not a completion.
  state.observe({seenDone, first, second, skippedOnly});
  set(skippedOnly, "a", TodoStatus::skipped);
  state.observe({seenDone, first, second, skippedOnly});
  EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"second", "first"}));
}

TEST(CompletionCelebrationsPlans, AcknowledgeDismissesOnlyQueuedPlansAndReopeningClearsTheDismissal) {
  CompletionCelebrations state;
  Plan plan = localPlan("P", {todo("a")});
  state.observe({plan});
  // P is not queued, so acknowledging it records no dismissal.
  state.acknowledge("P");
  EXPECT_TRUE(state.dismissedPlanIDs.empty());

  set(plan, "a", TodoStatus::completed);
  state.observe({plan});
  // Acknowledging a queued plan dequeues it and remembers its id, so re-observing the
  // still-complete plan does not queue it again.
  state.acknowledge("P");
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(state.dismissedPlanIDs, (std::set<std::string>{"P"}));

  set(plan, "a", TodoStatus::inProgress);
  // Going back to in progress clears the dismissal, which lets the next completion queue P afresh.
  state.observe({plan});
  EXPECT_TRUE(state.dismissedPlanIDs.empty());
  set(plan, "a", TodoStatus::completed);
  state.observe({plan});
  EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"P"}));
}

TEST(CompletionCelebrationsPlans, APlanThatDisappearsLeavesTheQueuesButIsRemembered) {
  CompletionCelebrations state;
  Plan plan = localPlan("P", {todo("a"), todo("b")});
  Plan other = localPlan("Q", {todo("x")});
  state.observe({plan, other});
  set(plan, "a", TodoStatus::completed);
  set(plan, "b", TodoStatus::completed);
  state.observe({plan, other});
  ASSERT_EQ(pendingIDs(state), (std::vector<std::string>{"P"}));
  ASSERT_EQ(state.pendingTodos().size(), 2u);

  state.observe({other});
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(state.pendingTodos().empty());
  EXPECT_TRUE(state.pendingTodoStorage.has_value());
  EXPECT_FALSE(state.observedTodoStatuses->contains("P"));
  EXPECT_EQ(state.observedCompletion.at("P"), true);

  state.observe({plan, other});
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(state.pendingTodos().empty());  // seen for the first time again: statuses only
}

TEST(CompletionCelebrationsPlans, ObservingNothingEmptiesOnlyThePrunedParts) {
  CompletionCelebrations state;
  Plan plan = gitHubPlan("P", {todo("a"), todo("b")});
  state.observe({plan});
  set(plan, "a", TodoStatus::completed);
  set(plan, "b", TodoStatus::completed);
  state.observe({plan});
  // Records a closure so that observedIssueClosure is present before the empty observe.
  state.observeGitHubIssue(plan, true);
  state.dismissedPlanIDs.insert("old");

  CompletionCelebrations expected = state;
  expected.pending.clear();
  expected.pendingTodoStorage->clear();
  expected.observedTodoStatuses->clear();
  state.observe({});
  EXPECT_EQ(state, expected);

  CompletionCelebrations fresh;
  // On a fresh state, observing nothing creates none of the optional stores, so it still equals
  // the default.
  fresh.observe({});
  EXPECT_EQ(fresh, CompletionCelebrations());
}

TEST(CompletionCelebrationsTodos, PairsCompletionsWithStartsInPlanOrder) {
  struct Step {
    std::vector<std::pair<std::string, TodoStatus>> changes;
    std::vector<std::string> queuedIDs;  // after this step
  };
  struct Case {
    const char* name;
    std::vector<Todo> todos;
    std::vector<Step> steps;
  } cases[] = {
      {"a done and b started pair up",
       {todo("a", TodoStatus::inProgress), todo("b"), todo("c")},
       {{{{"a", TodoStatus::completed}, {"b", TodoStatus::inProgress}}, {"P:a:1"}}}},
      {"two done, one started: only the first carries the start",
       {todo("a"), todo("b"), todo("c")},
       {{{{"a", TodoStatus::completed}, {"b", TodoStatus::completed}, {"c", TodoStatus::inProgress}},
         {"P:a:1", "P:b:1"}}}},
      {"a lone start is announced", {todo("a"), todo("b")}, {{{{"b", TodoStatus::inProgress}}, {"P:b:1:start"}}}},
      {"a start already announced as next task is not repeated",
       {todo("a", TodoStatus::inProgress), todo("b"), todo("c")},
       {{{{"a", TodoStatus::completed}}, {"P:a:1"}}, {{{"b", TodoStatus::inProgress}}, {"P:a:1"}}}},
      {"a reopened completion leaves; a start stays",
       {todo("a"), todo("b"), todo("c")},
       {{{{"a", TodoStatus::completed}}, {"P:a:1"}},
        {{{"c", TodoStatus::inProgress}, {"a", TodoStatus::pending}}, {"P:c:1:start"}},
        {{{"c", TodoStatus::pending}}, {"P:c:1:start"}}}},
      {"observing twice adds nothing", {todo("a")}, {{{{"a", TodoStatus::completed}}, {"P:a:1"}}, {{}, {"P:a:1"}}}},
  };
  // Each case uses a fresh state and a plan P. Each step applies its changes, which raise
  // revisions, then observes, and the queue must equal queuedIDs. In the first case a completes
  // and b starts together, giving only P:a:1, because the start rides on the completion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionCelebrations state;
    Plan plan = localPlan("P", c.todos);
    state.observe({plan});
    ASSERT_EQ(state.pendingTodoStorage, std::nullopt);
    for (const Step& step : c.steps) {
      for (const auto& [id, status] : step.changes) set(plan, id, status);
      state.observe({plan});
      EXPECT_EQ(todoIDs(state), step.queuedIDs);
    }
  }
}

TEST(CompletionCelebrationsTodos, CarriesStartingDescriptionsAndNextTasks) {
  CompletionCelebrations state;
  Plan plan = localPlan("P", {todo("a"), todo("b"), todo("c"), todo("d")});
  state.observe({plan});
  set(plan, "a", TodoStatus::completed);
  set(plan, "b", TodoStatus::completed);
  set(plan, "d", TodoStatus::inProgress);
  // a and b complete and d starts in one observation. Only the first completion in plan order
  // carries d's start.
  state.observe({plan});
  auto queued = state.pendingTodos();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].startingDescription, "Do d");
  EXPECT_EQ(queued[1].startingDescription, std::nullopt);
  // d is in progress, so it becomes the next task. Nothing open comes after d, so there is no
  // following task.
  EXPECT_EQ(queued[0].nextTask->id, "d");
  EXPECT_EQ(queued[0].followingTask, std::nullopt);
  EXPECT_TRUE(state.hasPendingTodo("P"));
  EXPECT_FALSE(state.hasPendingTodo("Q"));

  state.acknowledgeTodo("P:a:1");
  EXPECT_EQ(todoIDs(state), (std::vector<std::string>{"P:b:1"}));
}

TEST(CompletionCelebrationsTodos, NewTodoArrivingCompletedIsCelebratedButNotInANewPlan) {
  CompletionCelebrations state;
  Plan plan = localPlan("P", {todo("a")});
  state.observe({plan});
  plan.todos.push_back(todo("late", TodoStatus::completed));
  // N is first seen here, so neither its completed x nor its started y is queued.
  Plan newcomer = localPlan("N", {todo("x", TodoStatus::completed), todo("y", TodoStatus::inProgress)});
  state.observe({plan, newcomer});
  EXPECT_EQ(todoIDs(state), (std::vector<std::string>{"P:late:0"}));
}

TEST(CompletionCelebrationsTodos, RepeatedTodoIDsNeitherCrashNorCorrupt) {
  CompletionCelebrations state;
  Plan plan = localPlan("P", {todo("a"), todo("a")});
  state.observe({plan});
  plan.todos[1].status = TodoStatus::completed;
  plan.todos[0].status = TodoStatus::inProgress;
  state.observe({plan, plan});
  CompletionCelebrations copy = json::decodeText<CompletionCelebrations>(json::encode(state, json::JsonStyle::store()));
  EXPECT_EQ(copy, state);
}

TEST(CompletionCelebrationsIssues, ClosureQueuesOnlyASeenCloseOfACompletePlan) {
  Plan done = gitHubPlan("G", {todo("a", TodoStatus::completed)});
  {
    CompletionCelebrations state;
    // A local plan is ignored entirely: the state stays equal to a default one.
    state.observeGitHubIssue(localPlan("L", {todo("a", TodoStatus::completed)}), true);
    EXPECT_EQ(state, CompletionCelebrations());
  }
  {
    CompletionCelebrations state;
    // A closure first seen already closed sets the baseline and marks completion true, but queues
    // nothing.
    state.observeGitHubIssue(done, true);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_TRUE(state.isClosedIssue("G"));
    EXPECT_EQ(state.observedCompletion.at("G"), true);
  }
  {
    CompletionCelebrations state;
    state.observeGitHubIssue(done, false);
    EXPECT_FALSE(state.isClosedIssue("G"));
    // Open then closed, with the plan complete, is a seen close and queues G. The later reopen and
    // close finds G already queued.
    state.observeGitHubIssue(done, true);
    state.observeGitHubIssue(done, false);
    state.observeGitHubIssue(done, true);
    EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"G"}));  // already queued: not twice

    state.acknowledge("G");
    state.observeGitHubIssue(done, false);  // reopened: the dismissal is forgotten
    EXPECT_TRUE(state.dismissedPlanIDs.empty());
    state.observeGitHubIssue(done, true);
    EXPECT_EQ(pendingIDs(state), (std::vector<std::string>{"G"}));
  }
  {
    CompletionCelebrations state;
    state.observeGitHubIssue(done, false);
    state.observeGitHubIssue(done, true);
    state.acknowledge("G");
    // The plan is still complete, so the dismissal holds and the repeated closure does not queue G
    // again.
    state.observe({done});  // still complete: the dismissal holds
    state.observeGitHubIssue(done, true);
    EXPECT_TRUE(state.pending.empty());
  }
  {
    // Reopened while the plan is incomplete: completion is re-read from the plan.
    Plan open = gitHubPlan("G", {todo("a")});
    CompletionCelebrations state;
    state.observeGitHubIssue(done, true);
    state.observeGitHubIssue(open, false);
    EXPECT_EQ(state.observedCompletion.at("G"), false);
  }
}

TEST(CompletionCelebrationsAcknowledge, WithoutAnimationDismissesEverything) {
  CompletionCelebrations empty;
  EXPECT_FALSE(empty.acknowledgeWithoutAnimation());
  EXPECT_EQ(empty.pendingTodoStorage, std::nullopt);

  CompletionCelebrations oneTodo;
  oneTodo.pendingTodoStorage = std::vector<TodoCompletionCelebration>{
      TodoCompletionCelebration(localPlan("P", {}), todo("a"), std::nullopt, true)};
  EXPECT_TRUE(oneTodo.acknowledgeWithoutAnimation());
  EXPECT_EQ(oneTodo.pendingTodoStorage, std::vector<TodoCompletionCelebration>{});

  CompletionCelebrations plans;
  plans.pending = {localPlan("A", {}), localPlan("B", {}), localPlan("A", {})};
  // Every queued plan id is dismissed; the duplicate A collapses in the set. A second call finds
  // nothing and returns false.
  EXPECT_TRUE(plans.acknowledgeWithoutAnimation());
  EXPECT_TRUE(plans.pending.empty());
  EXPECT_EQ(plans.dismissedPlanIDs, (std::set<std::string>{"A", "B"}));
  EXPECT_FALSE(plans.acknowledgeWithoutAnimation());
}

class CompletionCelebrationsSidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, named by process id and test name, and cleared
    // before and after the test. This way sidecar files never carry over between tests.
    folder_ = fs::temp_directory_path() / ("celebrations-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Only this path is used; the store file itself is never created.
  fs::path store() const { return folder_ / "store-v3.json"; }
  // Writes raw text straight into the sidecar, bypassing save, so load can be fed malformed input.
  void writeSidecar(const std::string& text) const { std::ofstream(folder_ / "store-v3.celebrations.json") << text; }

  fs::path folder_;
};

TEST_F(CompletionCelebrationsSidecar, LivesBesideTheStoreAndStartsNewWhenMissing) {
  EXPECT_EQ(CompletionCelebrations::sidecarFile(store()), folder_ / "store-v3.celebrations.json");
  // With no sidecar on disk, load gives a default state and does not create the file.
  EXPECT_EQ(CompletionCelebrations::load(store()), CompletionCelebrations());
  EXPECT_FALSE(fs::exists(CompletionCelebrations::sidecarFile(store())));
}

TEST_F(CompletionCelebrationsSidecar, RoundTripsKeepingAbsentAndEmptyApart) {
  CompletionCelebrations absent;
  absent.save(store());
  // Absent optional parts are left out of the JSON entirely.
  EXPECT_EQ(files::readFile(CompletionCelebrations::sidecarFile(store())),
            R"({"pending":[],"dismissedPlanIDs":[],"observedCompletion":{}})");
  EXPECT_EQ(CompletionCelebrations::load(store()), absent);

  CompletionCelebrations empty;
  // Emplaced but empty optionals are written as {} or [], and load keeps them present, so this
  // state differs from the absent one.
  empty.observedIssueClosure.emplace();
  empty.pendingTodoStorage.emplace();
  empty.observedTodoStatuses.emplace();
  empty.save(store());
  EXPECT_EQ(files::readFile(CompletionCelebrations::sidecarFile(store())),
            R"({"pending":[],"dismissedPlanIDs":[],"observedCompletion":{},"observedIssueClosure":{},)"
            R"("pendingTodoStorage":[],"observedTodoStatuses":{}})");
  EXPECT_EQ(CompletionCelebrations::load(store()), empty);
  EXPECT_NE(CompletionCelebrations::load(store()), absent);

  CompletionCelebrations full;
  // The slash in the plan id checks that JSON keys are written with an escaped slash.
  Plan plan = gitHubPlan("github:o/r#7", {todo("a"), todo("b")});
  full.observe({plan});
  set(plan, "a", TodoStatus::completed);
  set(plan, "b", TodoStatus::inProgress);
  full.observe({plan});
  set(plan, "b", TodoStatus::completed);
  full.observe({plan});
  full.observeGitHubIssue(plan, true);
  full.dismissedPlanIDs = {"x", "y"};
  ASSERT_EQ(full.pending.size(), 1u);
  full.save(store());
  EXPECT_EQ(CompletionCelebrations::load(store()), full);
  const std::string text = files::readFile(CompletionCelebrations::sidecarFile(store()));
  EXPECT_NE(text.find(R"("observedTodoStatuses":{"github:o\/r#7":{"a":"completed","b":"completed"}})"),
            std::string::npos)
      << text;
}

TEST_F(CompletionCelebrationsSidecar, ReadsNullOptionalsAsAbsentAndRefusesMissingRequiredKeys) {
  // Duplicate dismissed ids collapse to one, null optionals read as absent, and the unknown key is
  // ignored.
  writeSidecar(R"({"pending":[],"dismissedPlanIDs":["a","a"],"observedCompletion":{"a":true},)"
               R"("observedIssueClosure":null,"pendingTodoStorage":null,"unknown":1})");
  CompletionCelebrations expected;
  expected.dismissedPlanIDs = {"a"};
  expected.observedCompletion = {{"a", true}};
  EXPECT_EQ(CompletionCelebrations::load(store()), expected);

  // Each is rejected: observedCompletion missing or null, pending missing, a non-boolean
  // completion, an unknown status name, and a pending plan with only an id.
  const char* broken[] = {
      R"({"pending":[],"dismissedPlanIDs":[]})",
      R"({"pending":[],"dismissedPlanIDs":[],"observedCompletion":null})",
      R"({"dismissedPlanIDs":[],"observedCompletion":{}})",
      R"({"pending":[],"dismissedPlanIDs":[],"observedCompletion":{"a":1}})",
      R"({"pending":[],"dismissedPlanIDs":[],"observedCompletion":{},"observedTodoStatuses":{"p":{"t":"done"}}})",
      R"({"pending":[{"id":"p"}],"dismissedPlanIDs":[],"observedCompletion":{}})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    writeSidecar(text);
    EXPECT_THROW(CompletionCelebrations::load(store()), json::DecodeError);
  }
}

}  // namespace
}  // namespace marlowick
