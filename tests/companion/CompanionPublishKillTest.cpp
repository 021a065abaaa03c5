// Publishing processes killed at random points: after restarts nothing is
// lost, nothing is accepted twice, and no batch ID carries two bodies.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "companion/CompanionProjection.h"
#include "companion/CompanionPublisherSettings.h"
#include "companion/CompanionSettingsStore.h"
#include "e2e/CliTesting.h"
#include "fakes/FakeRelay.h"
#include "support/StoreFixture.h"
#include "wire/CompanionWire.h"

namespace marlowick {
namespace {

using fakes::FakeRelay;
using fakes::ScriptedAnswer;

// Runs the real helper program as a child process against a store on disk. The fixture's helpers
// edit that store directly between runs.
class CompanionPublishKillTest : public StoreFixture {
 protected:
  void addPlan(const std::string& id) {
    Timestamp at = timestamp::now();
    Plan plan = fixture::localPlan(id, {fixture::todo("t1", TodoStatus::inProgress), fixture::todo("t2")});
    plan.todos.front().assignedRunID = "run-" + id;
    plan.updatedAt = at;
    seed([&](StoreSnapshot& snapshot) {
      snapshot.plans.push_back(plan);
      snapshot.runs.push_back(fixture::run("run-" + id, id, RunStatus::active, "S-" + id, at));
    });
  }
  // Raises the plan's revision, title and update time and refreshes its run's activity, so the
  // plan has a change for the next publish.
  void touch(const std::string& id, int round) {
    Timestamp at = timestamp::now();
    seed([&](StoreSnapshot& snapshot) {
      for (auto& plan : snapshot.plans) {
        if (plan.id != id) continue;
        plan.title = "Round " + std::to_string(round);
        plan.revision += 1;
        plan.updatedAt = at;
      }
      for (auto& run : snapshot.runs) {
        if (run.planID == id) run.lastActivityAt = at;
      }
    });
  }
  // The token and relay origin reach each spawned helper through its environment.
  std::map<std::string, std::optional<std::string>> environment() {
    return {{"MARLOWICK_TEST_PUBLISHER_TOKEN", relay_.publisher().token},
            {"MARLOWICK_TEST_PUBLISHER_ORIGIN", relay_.origin()}};
  }

  FakeRelay relay_;
};

TEST_F(CompanionPublishKillTest, RestartsAfterKillsLoseNothingAndNeverReuseABatchID) {
  addPlan("p0");
  CompanionSettingsStore::besideStore(storePath()).update([&](CompanionPublisherSettings& s) {
    s.enabled = true;
    s.relayBaseURL = relay_.url();
    s.workspaceID = relay_.publisher().workspaceID;
    s.publisherID = relay_.publisher().publisherID;
  });

  // The seed is traced so that a failing schedule of kills and faults can be replayed.
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const ScriptedAnswer faults[] = {ScriptedAnswer::error(500, "internal_error"), ScriptedAnswer::dropped(),
                                   ScriptedAnswer::partialAck(1), ScriptedAnswer::sequenceGap(1)};
  int kills = 0;
  // A plan is added every sixth round, so p1 to p5 join p0 and make the six plans checked at the
  // end. Each round touches one of the plans that exist so far.
  for (int round = 1; round <= 30; ++round) {
    if (round % 6 == 0) addPlan("p" + std::to_string(round / 6));
    touch("p" + std::to_string(random() % (round / 6 + 1)), round);
    // One fault at a time: two sequence gaps in one cycle would rightly pause.
    if (random() % 4 == 0 && relay_.scriptedCount() == 0) {
      relay_.script("POST", "publisher/batches", faults[random() % std::size(faults)]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's stdout goes to /dev/null.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = clitest::spawn(COMPANION_HELPER, {"publish", storePath().string(), "4"},
                               clitest::environmentWith(environment()), actions);
    posix_spawn_file_actions_destroy(&actions);
    // The kill lands at a random point up to 40 ms in. If the child has already exited, kill fails
    // and the round is not counted.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
    if (::kill(pid, SIGKILL) == 0) ++kills;
    int status = clitest::waitForExit(pid);
    // A round may end in a clean exit or in the kill, and nothing else.
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
  }

  // Undisturbed cycles finish the work.
  std::string last;
  // Unkilled runs repeat, at most ten times, until the helper prints idle.
  for (int attempt = 0; attempt < 10 && last != "idle\n"; ++attempt) {
    clitest::Invocation invocation;
    invocation.arguments = {"publish", storePath().string(), "1"};
    invocation.environment = environment();
    auto outcome = clitest::runProgram(COMPANION_HELPER, invocation);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    last = outcome.out;
  }
  EXPECT_EQ(last, "idle\n");

  EXPECT_TRUE(relay_.violations().empty()) << relay_.violations().front();
  for (const auto& [eventID, count] : relay_.acceptedEventIDs()) EXPECT_EQ(count, 1) << eventID;
  // Expected plans are projected from the store as it stands after all the rounds.
  auto projected = CompanionProjection::project(store().read(), {}, timestamp::now());
  std::map<std::string, std::string> expected;
  for (const auto& [id, plan] : projected.plans) expected[id] = wire::CompanionWire::encode(plan);
  EXPECT_EQ(relay_.plans(), expected);
  EXPECT_EQ(expected.size(), 6u);
  RecordProperty("kills", kills);
}

}  // namespace
}  // namespace marlowick
