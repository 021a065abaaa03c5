#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "core/deletion/PlanDeletion.h"
#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/StoreTestAccess.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

Plan plan(std::string id) {
  Plan p;
  p.id = std::move(id);
  p.title = "Plan " + p.id;
  p.todos = {Todo("t1", "Write the parser")};
  p.creationRequestKey = "key-" + p.id;
  return p;
}

Run run(std::string id, std::string planID, RunStatus status) {
  Timestamp start = *timestamp::parseISO8601("2026-01-02T00:00:00Z");
  return Run(std::move(id), std::move(planID), "codex", "session", "/repo", status, start, std::nullopt, start);
}

SessionWatch watch(std::string runID) {
  SessionWatch w;
  w.runID = std::move(runID);
  w.sourcePath = "/transcripts/" + w.runID + ".jsonl";
  w.sessionID = "session";
  w.fileIdentity = "1:2";
  w.anchor = std::string(64, '0');
  w.status = std::string(SessionWatchStatus::kWaiting);
  return w;
}

// Holds the session-watch lock from another process until released.
class LockHolder {
 public:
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
    bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("lock holder failed");
  }
  ~LockHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

class PlanDeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("marlowick-plan-deletion-" + crypto::newUUID());
    store_.emplace(root_ / "store-v3.json");
    StoreTestAccess::change(*store_, [](StoreSnapshot& s) {
      s.plans = {plan("P"), plan("Q"), plan("empty")};
      s.runs = {run("p1", "P", RunStatus::finished), run("q1", "Q", RunStatus::active),
                run("p2", "P", RunStatus::active)};
    });
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path statePath() const { return root_ / "store-v3.watchers.json"; }
  fs::path lockPath() const { return root_ / "store-v3.watchers.json.lock"; }
  void writeWatches(const std::vector<SessionWatch>& watches) {
    files::writeAtomically(statePath(), json::encode(watches, json::JsonStyle::watchState()));
  }
  std::vector<SessionWatch> readWatches() const {
    return json::decodeText<std::vector<SessionWatch>>(files::readFile(statePath()));
  }
  bool planExists(const std::string& id) {
    for (const Plan& p : store_->read().plans) {
      if (p.id == id) return true;
    }
    return false;
  }

  fs::path root_;
  std::optional<QuorinStore> store_;
};

TEST_F(PlanDeletionTest, RemovesTheWatchesOfTheDeletedRuns) {
  writeWatches({watch("p1"), watch("q1"), watch("p2")});

  DeletedPlanSummary summary = PlanDeletion::deletePlan("P", true, *store_);

  EXPECT_EQ(summary.runIDs, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_FALSE(planExists("P"));
  EXPECT_EQ(readWatches(), std::vector<SessionWatch>{watch("q1")});
}

TEST_F(PlanDeletionTest, WatchLockHeldElsewhereStillDeletes) {
  writeWatches({watch("p1"), watch("q1")});
  std::string bytes = files::readFile(statePath());
  {
    LockHolder holder(lockPath());
    DeletedPlanSummary summary = PlanDeletion::deletePlan("P", true, *store_);
    EXPECT_EQ(summary.runIDs, (std::vector<std::string>{"p1", "p2"}));
  }
  EXPECT_FALSE(planExists("P"));
  EXPECT_EQ(files::readFile(statePath()), bytes);  // the watch stays until its next poll
}

TEST_F(PlanDeletionTest, RefusalsTouchNoFile) {
  struct Case {
    std::string planID;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nope", "Not found: plan nope"},
      {"P", "Conflict: plan has an active run; finish it or delete with force"},
  };
  std::string bytes = files::readFile(store_->url());
  for (const Case& c : cases) {
    try {
      PlanDeletion::deletePlan(c.planID, false, *store_);
      ADD_FAILURE() << c.planID;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(files::readFile(store_->url()), bytes);
    EXPECT_FALSE(fs::exists(root_ / "deleted-plans"));
    EXPECT_FALSE(fs::exists(statePath()));
    EXPECT_FALSE(fs::exists(lockPath()));
  }
}

TEST_F(PlanDeletionTest, NoRunsLeavesTheWatchFilesAlone) {
  DeletedPlanSummary summary = PlanDeletion::deletePlan("empty", false, *store_);
  EXPECT_TRUE(summary.runIDs.empty());
  EXPECT_FALSE(planExists("empty"));
  EXPECT_FALSE(fs::exists(statePath()));
  EXPECT_FALSE(fs::exists(lockPath()));
}

TEST_F(PlanDeletionTest, MissingStateFileIsCreatedEmpty) {
  PlanDeletion::deletePlan("P", true, *store_);
  EXPECT_TRUE(readWatches().empty());
}

}  // namespace
}  // namespace marlowick
