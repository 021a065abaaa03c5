#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

SessionWatch watch(std::string runID) {
  SessionWatch w;
  w.runID = std::move(runID);
  w.sourcePath = "/home/me/.codex/sessions/" + w.runID + ".jsonl";
  w.sessionID = "session-" + w.runID;
  w.offset = 42;
  w.fileIdentity = "2049:77";
  w.anchor = std::string(64, 'a');
  w.status = std::string(SessionWatchStatus::kWaiting);
  return w;
}

class SessionWatcherState : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("marlowick-watch-" + crypto::newUUID());
    store_.emplace(root_ / "nested" / "store-v3.json");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path statePath() const { return root_ / "nested" / "store-v3.watchers.json"; }
  void writeState(const std::string& bytes) {
    fs::create_directories(statePath().parent_path());
    files::writeAtomically(statePath(), bytes);
  }
  std::vector<SessionWatch> readState() const {
    return json::decodeText<std::vector<SessionWatch>>(files::readFile(statePath()));
  }

  fs::path root_;
  std::optional<QuorinStore> store_;
};

TEST_F(SessionWatcherState, StateFileSitsBesideTheStore) {
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/store-v3.json"), fs::path("/s/store-v3.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/tmp/x/data"), fs::path("/tmp/x/data.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/a.b.json"), fs::path("/s/a.b.watchers.json"));

  SessionWatcher watcher(*store_);
  EXPECT_EQ(watcher.stateURL(), statePath());
  EXPECT_FALSE(fs::exists(root_));  // creating a watcher touches nothing
  EXPECT_EQ(SessionWatcher(*store_, root_ / "elsewhere.json").stateURL(), root_ / "elsewhere.json");
}

TEST_F(SessionWatcherState, UnlinkRemovesEveryWatchOfTheRunAndKeepsTheRest) {
  SessionWatch full = watch("r2");
  full.format = SessionFormat::claude;
  full.agentID = "agent-7";
  full.offset = std::numeric_limits<std::uint64_t>::max();
  full.lastObservedAt = *timestamp::parseISO8601("2026-03-04T05:06:07Z");
  full.lastSummary = "Finished \"t1\"";
  writeState(json::encode(std::vector<SessionWatch>{watch("r1"), full, watch("r1"), watch("r3")},
                          json::JsonStyle::watchState()));

  SessionWatcher(*store_).unlink("r1");

  std::vector<SessionWatch> expected{full, watch("r3")};
  EXPECT_EQ(readState(), expected);
  std::string text = files::readFile(statePath());
  EXPECT_EQ(text, json::encode(expected, json::JsonStyle::watchState()));
  boost::json::value document = json::parse(text);
  const auto& written = document.as_array();
  EXPECT_TRUE(written[0].as_object().contains("agentID"));
  for (const char* key : {"agentID", "lastObservedAt", "lastSummary"}) {
    EXPECT_FALSE(written[1].as_object().contains(key)) << key << ": absent optionals are left out";
  }
  EXPECT_NE(text.find("\\/home\\/me"), std::string::npos) << "slashes are escaped";
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";

  struct stat info = {};
  ASSERT_EQ(::stat((statePath().string() + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SessionWatcherState, UnlinkWithoutAStateFileWritesAnEmptyList) {
  SessionWatcher(*store_).unlink("r1");
  EXPECT_TRUE(readState().empty());
  writeState("[]");
  SessionWatcher(*store_).unlink("r1");
  EXPECT_TRUE(readState().empty());
}

TEST_F(SessionWatcherState, HeldLockFailsAtOnceAndChangesNothing) {
  std::string bytes = json::encode(std::vector<SessionWatch>{watch("r1")}, json::JsonStyle::watchState());
  writeState(bytes);
  {
    // Another descriptor, even in this process, is another holder.
    files::FileLock held(statePath().string() + ".lock", files::FileLock::Wait::fail);
    try {
      SessionWatcher(*store_).unlink("r1");
      ADD_FAILURE() << "unlinked under a held lock";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EWOULDBLOCK);
    }
    EXPECT_EQ(files::readFile(statePath()), bytes);
  }
  SessionWatcher(*store_).unlink("r1");
  EXPECT_TRUE(readState().empty());
}

TEST_F(SessionWatcherState, UndecodableStateIsLeftAloneAndTheLockFreed) {
  for (std::string bytes : {std::string("not json"), std::string("{}"), std::string(R"([{"runID":"r1"}])")}) {
    writeState(bytes);
    EXPECT_THROW(SessionWatcher(*store_).unlink("r1"), json::DecodeError) << bytes;
    EXPECT_EQ(files::readFile(statePath()), bytes);
    EXPECT_NO_THROW(files::FileLock(statePath().string() + ".lock", files::FileLock::Wait::fail)) << bytes;
  }
}

}  // namespace
}  // namespace marlowick
