#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/model/GitHubSync.h"
#include "core/model/SessionWatch.h"
#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "support/FolderWalk.h"
#include "support/StoreTestAccess.h"

namespace marlowick {

// What tells a rewrite apart even when its bytes are the same: every persist
// renames a new file into place, so the inode moves, and so does the
// modification time. A missing file has the empty fingerprint.
struct Fingerprint {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtimeNanoseconds = 0;
  bool operator==(const Fingerprint&) const = default;

  static Fingerprint of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {files::readFile(path), info.st_ino,
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
  }
  // The whole store would drown the message.
  friend void PrintTo(const Fingerprint& print, std::ostream* out) {
    *out << print.bytes.size() << " bytes, inode " << print.inode << ", mtime " << print.mtimeNanoseconds << " ns";
  }
};

// A real store in a fresh temporary folder, removed after the test. Nothing
// exists on disk until a test or the store writes: the store's own folder
// appears with its first transaction.
class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : root_(std::filesystem::temp_directory_path() / ("marlowick-test-" + crypto::newUUID())) {}
  ~StoreFixture() override {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path storeFolder() const { return root_ / "store"; }
  std::filesystem::path storePath() const { return storeFolder() / "store-v3.json"; }

  // The store at storePath(), opened at first use.
  QuorinStore& store() {
    if (!store_) store_.emplace(storePath());
    return *store_;
  }
  // A new store object at the same path, as another process would open it.
  QuorinStore& reopen() { return store_.emplace(storePath()); }
  // Closes the store and removes the whole temporary folder.
  void startAfresh() {
    store_.reset();
    std::filesystem::remove_all(root_);
  }

  template <class Change>
  void seed(Change&& change) {
    StoreTestAccess::change(store(), std::forward<Change>(change));
  }

  Fingerprint fingerprint() const { return Fingerprint::of(storePath()); }

  // Sets the store file's times far back, so that any rewrite shows in its
  // modification time.
  void backdate() const {
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, storePath().c_str(), old, 0), 0);
  }

  // Backdates the file, runs `operation`, and checks that the file was left
  // exactly as it was.
  void expectUntouched(const std::function<void()>& operation, const std::string& label = {}) {
    ASSERT_NO_FATAL_FAILURE(backdate());
    Fingerprint before = fingerprint();
    operation();
    EXPECT_EQ(fingerprint(), before) << label;
  }

  // `operation` must fail with exactly `what`, leaving the file as it was.
  void expectRefused(const std::function<void()>& operation, const std::string& what, const std::string& label = {}) {
    expectUntouched(
        [&] {
          try {
            operation();
            ADD_FAILURE() << label << ": accepted, expected " << what;
          } catch (const StoreError& error) {
            EXPECT_EQ(std::string(error.what()), what) << label;
          }
        },
        label);
  }

  // The session-watch state file beside the store, named here rather than
  // asked of the watcher so that tests can check the watcher's own answer.
  std::filesystem::path watchStatePath() const { return StoreFiles(storePath()).watchState(); }
  void writeWatchState(const std::string& bytes) const {
    std::filesystem::create_directories(watchStatePath().parent_path());
    files::writeAtomically(watchStatePath(), bytes);
  }
  void writeWatches(const std::vector<SessionWatch>& watches) const {
    writeWatchState(json::encode(watches, json::JsonStyle::watchState()));
  }
  std::vector<SessionWatch> readWatches() const {
    return json::decodeText<std::vector<SessionWatch>>(files::readFile(watchStatePath()));
  }

  // Writes in place, creating the folders; no temporary file is left beside it.
  static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The names in `folder`; none when it does not exist.
  static std::set<std::string> entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : testsupport::entriesOf(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  std::filesystem::path root_;

 private:
  std::optional<QuorinStore> store_;
};

// Records with what the store requires, for tests to adjust. A file whose
// records differ declares its own builder of the same name, which hides these.
namespace fixture {

// Inside a test fixture "Run" names the test's own Run().
using RunRecord = marlowick::Run;

constexpr std::int64_t kMaxRevision = std::numeric_limits<std::int64_t>::max();

// 2026-01-01T00:00:00Z: whole seconds, since the file keeps no fractions.
inline const Timestamp kT0 = timestamp::fromUnixSeconds(std::int64_t{1767225600});

inline Todo todo(std::string id, TodoStatus status = TodoStatus::pending, TaskOwner owner = TaskOwner::agent) {
  Todo t(id, "Do " + id, "Check " + id, status);
  t.owner = owner;
  return t;
}

// The input that registers as todo(id).
inline TodoInput todoInput(std::string id) {
  return {.id = id, .description = "Do " + id, .acceptance = "Check " + id};
}

// "Plan <id>" with the creation request key "key-<id>".
inline Plan localPlan(std::string id, std::vector<Todo> todos = {}, std::int64_t revision = 0,
                      Timestamp updatedAt = kT0) {
  Plan p;
  p.id = std::move(id);
  p.title = "Plan " + p.id;
  p.todos = std::move(todos);
  p.revision = revision;
  p.updatedAt = updatedAt;
  p.creationRequestKey = "key-" + p.id;
  return p;
}

// A local plan connected to `issueURL`; it keeps its creation request key.
inline Plan connectedPlan(std::string id, const std::string& issueURL, std::vector<Todo> todos = {},
                          std::int64_t revision = 0) {
  Plan p = localPlan(std::move(id), std::move(todos), revision);
  p.github = GitHubSync::connection(issueURL);
  return p;
}

// A codex run in /repo, last active when it started.
inline Run run(std::string id, std::string planID, RunStatus status = RunStatus::active, std::string sessionID = "S1",
               Timestamp startedAt = kT0) {
  return Run(std::move(id), std::move(planID), "codex", std::move(sessionID), "/repo", status, startedAt, std::nullopt,
             startedAt);
}

inline ProgressEvent event(std::string id, std::string planID, std::string type = "activity",
                           Timestamp createdAt = kT0) {
  ProgressEvent e;
  e.id = std::move(id);
  e.type = std::move(type);
  e.planID = std::move(planID);
  e.createdAt = createdAt;
  return e;
}

inline SessionWatch watch(std::string runID) {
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

inline std::vector<std::string> idsOf(const std::vector<ProgressEvent>& events) {
  std::vector<std::string> ids;
  for (const ProgressEvent& e : events) ids.push_back(e.id);
  return ids;
}

// The error text of `call`, so that a table can hold the expected refusal.
inline std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace fixture
}  // namespace marlowick
