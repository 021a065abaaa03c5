/*
 * Checks that StoreMigration::migrate copies a legacy store to a new path at schema 5. It keeps a
 * backup of the source, copies the watchers and celebrations sidecars when they exist, and retires
 * the source so QuorinStore refuses to open it. Each test works in a Marlowick folder under the
 * fixture root. It checks the entries left behind, the text of each refusal and the order of the
 * checks that make migration refuse. The last test uses a thread and the system lock list to show
 * that the two lock files are taken in the order of their standardised paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "core/store/QuorinStore.h"
#include "core/store/StoreMigration.h"
#include "platform/Json.h"
#include "support/LockTable.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using testing::lockListed;

// Schema 4, a key this version does not know, and a stored next todo that the
// log would move: migration drops the key and normalises nothing.
const std::string kLegacy =
    R"({"schemaVersion":4,"legacyExtra":"x","plans":[{"id":"local:1","title":"A\/B","todos":[)"
    R"({"id":"T1","description":"one"},{"id":"T2","description":"two"}],"revision":3,)"
    R"("updatedAt":"2025-03-01T09:30:00Z","creationRequestKey":"k","nextTodoID":"T1"}],"runs":[],)"
    R"("events":[{"id":"E1","type":"next_task_selected","planID":"local:1","todoID":"T2","evidence":[],)"
    R"("createdAt":"2025-03-01T09:31:00Z"}],"outbox":[]})";

// The legacy store and its target sit side by side in one folder, so backup, sidecar and lock-file
// names can be checked by listing that folder.
class StoreMigrationFixture : public StoreFixture {
 protected:
  // Only the folder is created; each test writes the files it needs, and some remove the folder to
  // start empty.
  void SetUp() override { fs::create_directories(folder()); }

  fs::path folder() const { return root_ / "Marlowick"; }
  fs::path legacy() const { return folder() / "store.json"; }
  fs::path destination() const { return folder() / "store-v3.json"; }

  // Runs one migration and returns the message of the Error it throws, or "no failure" if it
  // returns. An exception of any other type escapes to the test and fails it.
  template <class Error = StoreError>
  static std::string failure(const fs::path& from, const fs::path& to) {
    try {
      StoreMigration::migrate(from, to);
    } catch (const Error& error) {
      return error.what();
    }
    return "no failure";
  }
};

TEST_F(StoreMigrationFixture, MovesTheStoreKeepingABackupAndRetiringTheSource) {
  writeFile(legacy(), kLegacy);
  // The sidecar holds an embedded NUL, so its length is taken as sizeof minus the terminator
  // rather than ending at the first NUL; the copy must match byte for byte.
  static constexpr char kWatchers[] = "{\"watches\":[\"a/b\"]}\n\0\xff";
  const std::string watchers(kWatchers, sizeof kWatchers - 1);
  writeFile(folder() / "store.watchers.json", watchers);

  StoreMigration::migrate(legacy(), destination());

  EXPECT_EQ(files::readFile(folder() / "store.json.before-v3.backup"), kLegacy);
  EXPECT_EQ(files::readFile(folder() / "store-v3.watchers.json"), watchers) << "copied byte for byte";
  EXPECT_EQ(files::readFile(folder() / "store.watchers.json"), watchers) << "the legacy sidecar stays";
  // Both stores leave their lock files behind, and no celebrations sidecar appears under either
  // name because none existed.
  EXPECT_EQ(entries(folder()), (std::set<std::string>{"store.json", "store.json.lock", "store.json.before-v3.backup",
                                                      "store.watchers.json", "store-v3.json", "store-v3.json.lock",
                                                      "store-v3.watchers.json"}))
      << "a missing celebrations sidecar is skipped";

  // A plain decode of the legacy text is the reference: decoding drops the unknown key, and
  // nextTodoID stays T1 even though the logged event selected T2.
  StoreSnapshot decoded = json::decodeText<StoreSnapshot>(kLegacy);
  StoreSnapshot migrated = json::decodeText<StoreSnapshot>(files::readFile(destination()));
  EXPECT_EQ(migrated.schemaVersion, 5);
  EXPECT_EQ(migrated.plans[0].nextTodoID, "T1") << "no normalisation";
  // Once the schema version is made equal, the migrated snapshot must match the reference exactly.
  migrated.schemaVersion = decoded.schemaVersion;
  EXPECT_EQ(migrated, decoded);
  EXPECT_EQ(files::readFile(destination()).find("legacyExtra"), std::string::npos);

  StoreSnapshot retired = json::decodeText<StoreSnapshot>(files::readFile(legacy()));
  // Retiring writes the largest int64 as the source schema, which any later open reads as newer
  // than supported, as the next block checks.
  EXPECT_EQ(retired.schemaVersion, std::numeric_limits<std::int64_t>::max());
  try {
    QuorinStore store(legacy());
    ADD_FAILURE() << "a retired store opened";
  } catch (const StoreError& error) {
    EXPECT_STREQ(error.what(), "Conflict: store schema 9223372036854775807 is newer than this app supports");
  }
  EXPECT_EQ(QuorinStore(destination()).read().plans.size(), 1u);

  // A second run refuses on the existing destination first; with the destination removed it
  // refuses on the retired source. This shows the destination check comes before the source is
  // read.
  EXPECT_EQ(failure(legacy(), destination()), "Conflict: destination already exists; migration will not overwrite it");
  fs::remove(destination());
  EXPECT_EQ(failure(legacy(), destination()), "Conflict: source is newer or retired; use the current store");
}

// A store with no schemaVersion and one already at 5 are both accepted and come out at 5, and a
// celebrations sidecar is copied like the watchers one.
TEST_F(StoreMigrationFixture, UnversionedAndCurrentSchemasMigrate) {
  for (const char* text : {R"({"plans":[],"runs":[],"events":[],"outbox":[]})",
                           R"({"schemaVersion":5,"plans":[],"runs":[],"events":[],"outbox":[]})"}) {
    // Each round starts from an empty folder, since a leftover destination or backup from the
    // previous round would make migrate refuse.
    fs::remove_all(folder());
    writeFile(legacy(), text);
    writeFile(folder() / "store.celebrations.json", "[1]");
    StoreMigration::migrate(legacy(), destination());
    EXPECT_EQ(json::decodeText<StoreSnapshot>(files::readFile(destination())).schemaVersion, 5) << text;
    EXPECT_EQ(files::readFile(folder() / "store-v3.celebrations.json"), "[1]");
  }
}

// Each case prepares files and expects one refusal message. It then lists exactly what each named
// folder holds, which shows how far migration got: a lock file appears for each path it locked,
// and nothing else is written. The first three cases spell one file three ways and are refused
// before any lock file exists.
TEST_F(StoreMigrationFixture, RefusalsInOrderLeaveOnlyWhatTheyMust) {
  fs::create_directories(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "alias");
  const fs::path elsewhere = root_ / "new" / "deeper" / "store-v3.json";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path from;
    fs::path to;
    std::string message;
    // Folder -> the entries it holds afterwards.
    std::vector<std::pair<fs::path, std::set<std::string>>> after;
  };
  const std::vector<Case> cases = {
      {"same file through '.'",
       [] {},
       root_ / "real" / "store.json",
       root_ / "real" / "." / "store.json",
       "Conflict: migration requires a separate destination",
       {{root_ / "real", {}}}},
      {"same file through '..'",
       [] {},
       root_ / "real" / "store.json",
       root_ / "real" / ".." / "real" / "store.json",
       "Conflict: migration requires a separate destination",
       {{root_ / "real", {}}}},
      {"same file through a linked folder",
       [] {},
       root_ / "real" / "store.json",
       root_ / "alias" / "store.json",
       "Conflict: migration requires a separate destination",
       {{root_ / "real", {}}}},
      {"legacy folder missing",
       [] {},
       root_ / "missing" / "store.json",
       elsewhere,
       "Conflict: cannot lock migration source",
       {{elsewhere.parent_path(), {}}}},
      {"destination exists, before the legacy file is read",
       [&] {
         // The legacy text is not a valid store, so the destination refusal must come before the
         // legacy file is parsed.
         writeFile(legacy(), "not a store");
         writeFile(elsewhere, "");
       },
       legacy(),
       elsewhere,
       "Conflict: destination already exists; migration will not overwrite it",
       {{folder(), {"store.json", "store.json.lock"}},
        {elsewhere.parent_path(), {"store-v3.json", "store-v3.json.lock"}}}},
      {"newer legacy schema",
       [&] { writeFile(legacy(), R"({"schemaVersion":6,"plans":[],"runs":[],"events":[],"outbox":[]})"); },
       legacy(),
       elsewhere,
       "Conflict: source is newer or retired; use the current store",
       {{folder(), {"store.json", "store.json.lock"}}, {elsewhere.parent_path(), {"store-v3.json.lock"}}}},
      {"backup exists",
       [&] {
         // A valid legacy store with a backup already present: the refusal leaves the earlier
         // backup in place and creates no destination.
         writeFile(legacy(), kLegacy);
         writeFile(folder() / "store.json.before-v3.backup", "earlier");
       },
       legacy(),
       elsewhere,
       "Conflict: migration backup already exists; inspect recovery state before retrying",
       {{folder(), {"store.json", "store.json.lock", "store.json.before-v3.backup"}},
        {elsewhere.parent_path(), {"store-v3.json.lock"}}}},
      {"destination sidecar exists",
       [&] {
         // A sidecar already at the destination name is refused by name, and its content must
         // survive, which the check after the loop confirms.
         writeFile(legacy(), kLegacy);
         writeFile(folder() / "store.watchers.json", "legacy watchers");
         writeFile(elsewhere.parent_path() / "store-v3.watchers.json", "newer watchers");
       },
       legacy(),
       elsewhere,
       "Conflict: migration sidecar already exists: store-v3.watchers.json",
       {{folder(), {"store.json", "store.json.lock", "store.watchers.json"}},
        {elsewhere.parent_path(), {"store-v3.json.lock", "store-v3.watchers.json"}}}},
  };
  // Every case clears the three folders it may touch, while the real and alias folders stay for
  // the whole loop.
  for (const Case& c : cases) {
    fs::remove_all(folder());
    fs::remove_all(root_ / "new");
    fs::remove_all(root_ / "missing");
    c.prepare();
    // Captured so the check below can show that a refusal never rewrites or retires the legacy
    // file.
    std::string legacyBefore = fs::exists(legacy()) ? files::readFile(legacy()) : "";
    EXPECT_EQ(failure(c.from, c.to), c.message) << c.name;
    for (const auto& [where, names] : c.after) {
      EXPECT_EQ(entries(where), names) << c.name << " in " << where;
    }
    if (fs::exists(legacy())) {
      EXPECT_EQ(files::readFile(legacy()), legacyBefore) << c.name;
    }
  }
  // Only the last case's files remain here. With no backup present, the sidecar refusal must come
  // before the backup is written.
  EXPECT_FALSE(fs::exists(folder() / "store.json.before-v3.backup")) << "the sidecar refusal comes before the backup";
  EXPECT_EQ(files::readFile(elsewhere.parent_path() / "store-v3.watchers.json"), "newer watchers");
}

// With the legacy file absent, the platform's system_error escapes rather than a StoreError. Both
// lock files exist afterwards, so both locks are taken before the source is read.
TEST_F(StoreMigrationFixture, MissingLegacyFileIsThePlatformError) {
  fs::path to = root_ / "new" / "store-v3.json";
  try {
    StoreMigration::migrate(legacy(), to);
    ADD_FAILURE();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_EQ(entries(folder()), std::set<std::string>{"store.json.lock"});
  EXPECT_EQ(entries(to.parent_path()), std::set<std::string>{"store-v3.json.lock"});
}

// Two migrations that cross the same two stores, spelled differently, must
// lock them in one order, or each could hold one lock and wait for the other.
TEST_F(StoreMigrationFixture, LocksFollowTheStandardisedPathsNotTheSpelling) {
  const fs::path a = folder() / "a.json";
  const fs::path b = folder() / "b.json";
  fs::create_directories(folder() / "x");
  // Only b holds a store; a is the destination the migration writes.
  writeFile(b, kLegacy);
  // By its text "…/b.json" sorts before "…/x/../a.json"; standardised, a.json comes first.
  const fs::path aSpelledAround = folder() / "x" / ".." / "a.json";

  // The test holds a's lock, so a migration that locks in standardised order blocks on a before it
  // takes b's.
  auto heldA = std::make_unique<files::FileLock>(files::lockFileOf(a), files::FileLock::Wait::block);
  struct stat info {};
  // The lock is found in the system lock list by the inode of its lock file; where flock locks are
  // not listed, waiting cannot be observed and the test is skipped.
  ASSERT_EQ(::stat(files::lockFileOf(a).c_str(), &info), 0);
  if (!lockListed(info.st_ino, false)) GTEST_SKIP() << "/proc/locks does not list flock locks here";

  // The thread stores any exception so it can be checked after join, since an exception escaping a
  // std::thread would terminate the process.
  std::exception_ptr failed;
  std::thread migration([&] {
    try {
      StoreMigration::migrate(b, aSpelledAround);
    } catch (...) {
      failed = std::current_exception();
    }
  });
  // Once the migration waits for a.json's lock it must not be holding b.json's.
  int polls = 0;
  while (!lockListed(info.st_ino, true) && ++polls < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Polling stops once the migration is listed as waiting on a's lock, after at most 3000 polls of
  // 10 ms, about 30 seconds.
  EXPECT_LT(polls, 3000) << "the migration never waited for a.json.lock";
  // A non-blocking lock on b succeeding proves the waiting migration holds no lock on b.
  EXPECT_NO_THROW((files::FileLock{files::lockFileOf(b), files::FileLock::Wait::fail}));
  // Releasing a lets the migration proceed; it must finish without error and leave a at schema 5.
  heldA.reset();
  migration.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(json::decodeText<StoreSnapshot>(files::readFile(a)).schemaVersion, 5);
}

}  // namespace
}  // namespace marlowick
