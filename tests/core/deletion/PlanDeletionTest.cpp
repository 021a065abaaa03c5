/*
 * Tests how plan deletion treats the store and the session-watch file. Watches of the deleted
 * plan's runs are removed, and a watch lock held by another process does not stop the deletion.
 * Refused deletions leave every file as it was, and a plan without runs creates neither the watch
 * file nor its lock. A forked helper process holds the lock through a two-pipe handshake, so the
 * lock is known to be held before the code under test runs.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/deletion/PlanDeletion.h"
#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// Holds the session-watch lock from another process until released.
class LockHolder {
 public:
  // The child takes the lock, writes one byte on the ready pipe, then waits on the release pipe.
  // The parent returns only after that byte arrives.
  explicit LockHolder(const fs::path& lockPath) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      try {
        files::FileLock held(lockPath, files::FileLock::Wait::block);
        char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        // read returns 0 once the parent closes release_. The child then leaves the loop and
        // exits, which drops the lock.
        while (::read(release[0], &byte, 1) > 0) {
        }
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // A child that cannot lock exits without writing, so this read sees end of file and the
    // constructor throws.
    bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("lock holder failed");
  }
  // Closing the release end ends the child's wait, and waitpid blocks until the child has exited,
  // so the lock is free once the destructor returns.
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

class PlanDeletionTest : public StoreFixture {
 protected:
  void SetUp() override {
    // P has one finished and one active run, Q one active run, and "empty" none. So deleting P
    // needs force and removes exactly p1 and p2.
    seed([](StoreSnapshot& s) {
      s.plans = {localPlan("P", {todo("t1")}), localPlan("Q", {todo("t1")}), localPlan("empty", {todo("t1")})};
      s.runs = {run("p1", "P", RunStatus::finished), run("q1", "Q", RunStatus::active),
                run("p2", "P", RunStatus::active)};
    });
  }

  fs::path lockPath() const { return files::lockFileOf(watchStatePath()); }
  bool planExists(const std::string& id) {
    for (const Plan& p : store().read().plans) {
      if (p.id == id) return true;
    }
    return false;
  }
};

TEST_F(PlanDeletionTest, RemovesTheWatchesOfTheDeletedRuns) {
  writeWatches({watch("p1"), watch("q1"), watch("p2")});

  // Force is needed because p2 is active. q1's watch survives since it belongs to Q.
  DeletedPlanSummary summary = PlanDeletion::deletePlan("P", true, store());

  EXPECT_EQ(summary.runIDs, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_FALSE(planExists("P"));
  EXPECT_EQ(readWatches(), std::vector<SessionWatch>{watch("q1")});
}

TEST_F(PlanDeletionTest, WatchLockHeldElsewhereStillDeletes) {
  writeWatches({watch("p1"), watch("q1")});
  std::string bytes = files::readFile(watchStatePath());
  {
    LockHolder holder(lockPath());
    // With the lock held elsewhere the plan still goes and both run IDs are reported, but the
    // watch file is not rewritten.
    DeletedPlanSummary summary = PlanDeletion::deletePlan("P", true, store());
    EXPECT_EQ(summary.runIDs, (std::vector<std::string>{"p1", "p2"}));
  }
  EXPECT_FALSE(planExists("P"));
  EXPECT_EQ(files::readFile(watchStatePath()), bytes);  // the watch stays until its next poll
}

TEST_F(PlanDeletionTest, RefusalsTouchNoFile) {
  struct Case {
    std::string planID;
    std::string message;
  };
  // An unknown plan, and an active run without force, are both refused before anything is written:
  // no archive folder, watch file or lock file appears.
  const std::vector<Case> cases = {
      {"nope", "Not found: plan nope"},
      {"P", "Conflict: plan has an active run; finish it or delete with force"},
  };
  std::string bytes = files::readFile(store().url());
  for (const Case& c : cases) {
    try {
      PlanDeletion::deletePlan(c.planID, false, store());
      ADD_FAILURE() << c.planID;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(files::readFile(store().url()), bytes);
    EXPECT_FALSE(fs::exists(storeFolder() / "deleted-plans"));
    EXPECT_FALSE(fs::exists(watchStatePath()));
    EXPECT_FALSE(fs::exists(lockPath()));
  }
}

TEST_F(PlanDeletionTest, NoRunsLeavesTheWatchFilesAlone) {
  DeletedPlanSummary summary = PlanDeletion::deletePlan("empty", false, store());
  EXPECT_TRUE(summary.runIDs.empty());
  EXPECT_FALSE(planExists("empty"));
  EXPECT_FALSE(fs::exists(watchStatePath()));
  EXPECT_FALSE(fs::exists(lockPath()));
}

TEST_F(PlanDeletionTest, MissingStateFileIsCreatedEmpty) {
  // No watch file exists beforehand, and afterwards readWatches shows no watches.
  PlanDeletion::deletePlan("P", true, store());
  EXPECT_TRUE(readWatches().empty());
}

}  // namespace
}  // namespace marlowick
