#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/sessions/SessionWatcher.h"
#include "core/store/QuorinStore.h"
#include "platform/Json.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

using SessionWatcherState = StoreFixture;

TEST_F(SessionWatcherState, StateFileSitsBesideTheStore) {
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/store-v3.json"), fs::path("/s/store-v3.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/tmp/x/data"), fs::path("/tmp/x/data.watchers.json"));
  EXPECT_EQ(SessionWatcher::defaultStateURL("/s/a.b.json"), fs::path("/s/a.b.watchers.json"));

  SessionWatcher watcher(store());
  EXPECT_EQ(watcher.stateURL(), watchStatePath());
  EXPECT_FALSE(fs::exists(root_));  // creating a watcher touches nothing
  EXPECT_EQ(SessionWatcher(store(), root_ / "elsewhere.json").stateURL(), root_ / "elsewhere.json");
}

TEST_F(SessionWatcherState, UnlinkRemovesEveryWatchOfTheRunAndKeepsTheRest) {
  SessionWatch full = watch("r2");
  full.format = SessionFormat::claude;
  full.agentID = "agent-7";
  full.offset = std::numeric_limits<std::uint64_t>::max();
  full.lastObservedAt = *timestamp::parseISO8601("2026-03-04T05:06:07Z");
  full.lastSummary = "Finished \"t1\"";
  writeWatchState(json::encode(std::vector<SessionWatch>{watch("r1"), full, watch("r1"), watch("r3")},
                               json::JsonStyle::watchState()));

  SessionWatcher(store()).unlink("r1");

  std::vector<SessionWatch> expected{full, watch("r3")};
  EXPECT_EQ(readWatches(), expected);
  std::string text = files::readFile(watchStatePath());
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
  ASSERT_EQ(::stat((watchStatePath().string() + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SessionWatcherState, UnlinkWithoutAStateFileWritesAnEmptyList) {
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
  writeWatchState("[]");
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
}

TEST_F(SessionWatcherState, HeldLockFailsAtOnceAndChangesNothing) {
  std::string bytes = json::encode(std::vector<SessionWatch>{watch("r1")}, json::JsonStyle::watchState());
  writeWatchState(bytes);
  {
    // Another descriptor, even in this process, is another holder.
    files::FileLock held(watchStatePath().string() + ".lock", files::FileLock::Wait::fail);
    try {
      SessionWatcher(store()).unlink("r1");
      ADD_FAILURE() << "unlinked under a held lock";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EWOULDBLOCK);
    }
    EXPECT_EQ(files::readFile(watchStatePath()), bytes);
  }
  SessionWatcher(store()).unlink("r1");
  EXPECT_TRUE(readWatches().empty());
}

TEST_F(SessionWatcherState, UndecodableStateIsLeftAloneAndTheLockFreed) {
  for (std::string bytes : {std::string("not json"), std::string("{}"), std::string(R"([{"runID":"r1"}])")}) {
    writeWatchState(bytes);
    EXPECT_THROW(SessionWatcher(store()).unlink("r1"), json::DecodeError) << bytes;
    EXPECT_EQ(files::readFile(watchStatePath()), bytes);
    EXPECT_NO_THROW(files::FileLock(watchStatePath().string() + ".lock", files::FileLock::Wait::fail)) << bytes;
  }
}

}  // namespace
}  // namespace marlowick
