#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <ostream>

#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "support/StoreTestAccess.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

using RunRecord = marlowick::Run;  // "Run" inside a fixture is the test's own Run()

const Timestamp kSeedTime = timestamp::fromUnixSeconds(std::int64_t{1704067200});

struct FileState {
  std::string bytes;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanos = 0;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
  friend void PrintTo(const FileState& state, std::ostream* out) {
    *out << state.bytes.size() << " bytes, mtime " << state.mtimeSeconds << "." << state.mtimeNanos << ", inode "
         << state.inode;
  }
};

FileState fileState(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {files::readFile(path), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ino};
}

SessionTracking decision(std::string client, std::string sessionID, std::optional<std::string> planID = {},
                         std::optional<std::string> runID = {}) {
  return {std::move(client), std::move(sessionID), SessionTrackingDecision::accepted,
          std::move(planID), std::move(runID),     std::nullopt,
          kSeedTime};
}

std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(accepted)";
}

// Plans P and Q; run R1 of "Claude Code" in session S1 on P.
class Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("marlowick-tracking-" + crypto::newUUID());
    store_ = std::make_unique<QuorinStore>(root_ / "store-v3.json");
  }
  void TearDown() override { fs::remove_all(root_); }

  void seedPlansAndRun() {
    StoreTestAccess::change(*store_, [](StoreSnapshot& s) {
      for (const char* id : {"P", "Q"}) {
        Plan p;
        p.id = id;
        p.title = "Plan";
        p.creationRequestKey = "key";
        s.plans.push_back(p);
      }
      s.runs.push_back(
          RunRecord("R1", "P", "Claude Code", "S1", "/repo", RunStatus::active, kSeedTime, std::nullopt, kSeedTime));
    });
  }
  FileState file() const { return fileState(store_->url()); }

  fs::path root_;
  std::unique_ptr<QuorinStore> store_;
};

TEST_F(Tracking, SettingsAreRewrittenEvenWhenUnchanged) {
  EXPECT_EQ(store_->setTrackingSettings({true}), TrackingSettings{true});
  EXPECT_TRUE(store_->read().trackingSettings.askAtSessionStart);
  FileState first = file();
  store_->setTrackingSettings({true});
  EXPECT_NE(file().inode, first.inode) << "the file is written again";
  EXPECT_EQ(file().bytes, first.bytes);
}

TEST_F(Tracking, ReadingAMissingDecisionWritesNothing) {
  EXPECT_EQ(store_->sessionTracking("codex", "S1"), std::nullopt);
  EXPECT_FALSE(fs::exists(store_->url()));
  seedPlansAndRun();
  FileState before = file();
  EXPECT_EQ(store_->sessionTracking("codex", "S1"), std::nullopt);
  EXPECT_EQ(file(), before);
}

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
  FileState before = file();
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { store_->setSessionTracking(c.tracking); }), c.expected) << c.name;
  }
  EXPECT_EQ(file(), before);
}

TEST_F(Tracking, FirstDecisionKeepsItsTimeAndLaterOnesReplaceItWhole) {
  seedPlansAndRun();
  SessionTracking bound = decision("CLAUDE", "S1", "P", "R1");  // the agent name matches in any letter case
  bound.creationRequestKey = "key";
  EXPECT_EQ(store_->setSessionTracking(bound), bound);
  EXPECT_EQ(store_->sessionTracking("CLAUDE", "S1"), bound);

  Timestamp start = std::chrono::floor<std::chrono::seconds>(timestamp::now());
  SessionTracking declined = decision("CLAUDE", "S1");
  declined.decision = SessionTrackingDecision::declined;
  SessionTracking stored = store_->setSessionTracking(declined);
  EXPECT_FALSE(stored.planID || stored.runID || stored.creationRequestKey);
  EXPECT_EQ(stored.decision, SessionTrackingDecision::declined);
  EXPECT_GE(stored.updatedAt, start);

  store_->setSessionTracking(decision("codex", "S1"));
  store_->setSessionTracking(decision(" ", "S1"));
  auto all = store_->read().sessionTracking;
  ASSERT_EQ(all.size(), 3u) << "another client is another decision";
  EXPECT_EQ(all[0], store_->sessionTracking("CLAUDE", "S1"));
  EXPECT_EQ(all[2].client, " ");
  EXPECT_EQ(store_->sessionTracking("claude", "S1"), std::nullopt) << "keys compare exactly";
}

}  // namespace
}  // namespace marlowick
