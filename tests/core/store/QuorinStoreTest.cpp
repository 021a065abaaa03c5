/*
 * Tests QuorinStore, a JSON file store of plans, runs, events and an outbox. The tests cover where
 * the file lives, how opening checks the schema and the legacy location, how each transaction
 * reads, changes and atomically writes under a lock file, and how a store object reuses its last
 * snapshot only while the file is unchanged. The store is driven through public commands such as
 * registerLocal, update and startRun, and through StoreTestAccess hooks for append, change,
 * revision checks, validation and counting file reads. Helper processes run STORE_HELPER to append
 * events concurrently, print each acknowledged ID, and may be killed mid-write. Everything happens
 * under root_, with XDG_DATA_HOME pointed inside it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "core/store/QuorinStore.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "support/LockTable.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

using namespace fixture;

// The default location follows the per-user data folder; keep it private.
class StoreFolder : public StoreFixture {
 protected:
  // root_ is made here, and XDG_DATA_HOME points under it, so defaultURL and legacyURL resolve
  // inside the test folder; the final argument 1 replaces any value already set.
  void SetUp() override {
    fs::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }

  static std::string contents(const fs::path& path) { return files::readFile(path); }
};

// A store document with the required lists empty and `extra` members added.
std::string document(const std::string& extra = "") {
  // For example, document(R"("schemaVersion":4)") gives
  // {"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4}. With no extra there is no
  // schemaVersion member, which the backup test treats as schema 1.
  return R"({"plans":[],"runs":[],"events":[],"outbox":[])" + (extra.empty() ? "" : "," + extra) + "}";
}

using Location = StoreFolder;

TEST_F(Location, DefaultAndOverride) {
  fs::path def = root_ / "data" / "Marlowick" / "store-v3.json";
  EXPECT_EQ(QuorinStore::defaultURL(Environment{}), def);
  // An empty override falls back to the default path, but a whitespace-only one is taken as the
  // path itself, untrimmed.
  EXPECT_EQ(QuorinStore::defaultURL(Environment{{"MARLOWICK_STORE", ""}}), def);
  EXPECT_EQ(QuorinStore::defaultURL(Environment{{"MARLOWICK_STORE", "   "}}), fs::path("   "));
  EXPECT_EQ(QuorinStore::defaultURL(Environment{{"MARLOWICK_STORE", "/x/s.json"}}), fs::path("/x/s.json"));
  ::setenv("MARLOWICK_STORE", "/elsewhere/s.json", 1);
  EXPECT_EQ(QuorinStore::legacyURL(), root_ / "data" / "Marlowick" / "store.json");
  ::unsetenv("MARLOWICK_STORE");
}

// The store's folders hold agents' evidence, which can quote secrets.
TEST_F(Location, FoldersMadeForTheStoreArePrivate) {
  // Keeps only the permission bits, so modes compare as plain octal such as 0700.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  // With umask 0 the created folders show the mode the store asks for rather than one narrowed by
  // the process umask; the old mask is restored afterwards.
  mode_t umask = ::umask(0);
  fs::create_directories(root_ / "data");
  // A data folder that already exists with 0755 must keep that mode; only folders the store makes
  // are narrowed.
  fs::permissions(root_ / "data", fs::perms(0755));
  // Reading at the default location makes the per-user store folder; registering and deleting a
  // plan at the override makes its nested folders and the deleted-plans folder.
  QuorinStore(QuorinStore::defaultURL(Environment{})).read();
  QuorinStore overridden(root_ / "custom" / "nested" / "store.json");
  overridden.registerLocal({.title = "Plan", .todos = {todoInput("T1")}, .creationRequestKey = "key"});
  std::string planID = overridden.read().plans[0].id;
  overridden.deletePlan(planID, false, timestamp::now());
  ::umask(umask);

  EXPECT_EQ(mode(root_ / "data"), 0755u) << "an existing folder keeps its mode";
  for (const fs::path& folder : {root_ / "data" / "Marlowick", root_ / "custom", root_ / "custom" / "nested",
                                 root_ / "custom" / "nested" / "deleted-plans"}) {
    EXPECT_EQ(mode(folder), 0700u) << folder;
  }
}

using Opening = StoreFolder;

TEST_F(Opening, RefusesNewerSchemas) {
  // The second value is the largest 64-bit signed integer, so the refusal must handle it without
  // overflow, and the message repeats the digits as written.
  for (const char* schema : {"6", "9223372036854775807"}) {
    writeFile(storePath(), document(std::string(R"("schemaVersion":)") + schema));
    try {
      QuorinStore store(storePath());
      ADD_FAILURE() << "opened schema " << schema;
    } catch (const StoreError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Conflict: store schema ") + schema + " is newer than this app supports");
    }
  }
  // Schema 4, older than the current 5, still opens.
  writeFile(storePath(), document(R"("schemaVersion":4)"));
  EXPECT_NO_THROW(QuorinStore{storePath()});
}

// With only the legacy file present, the default location refuses to open and asks for migration.
// Another path opens regardless, and once a schema-5 file exists at the default path, that path
// opens too.
TEST_F(Opening, MigrationNeededOnlyAtTheDefaultLocation) {
  fs::path def = QuorinStore::defaultURL(Environment{});
  writeFile(QuorinStore::legacyURL(), document());
  try {
    QuorinStore store(def);
    ADD_FAILURE();
  } catch (const StoreError& error) {
    EXPECT_STREQ(error.what(),
                 "Conflict: Local data needs migration. Quit older Marlowick clients, then run marlowick "
                 "migrate-store and reconnect your agents.");
  }
  EXPECT_NO_THROW(QuorinStore{storePath()});
  writeFile(def, document(R"("schemaVersion":5)"));
  EXPECT_NO_THROW(QuorinStore{def});
}

TEST_F(Opening, MissingFileCreatesNothing) {
  QuorinStore store(storePath());
  // Constructing a store for a missing file creates nothing, not even its parent folder.
  EXPECT_FALSE(fs::exists(storePath().parent_path()));
}

TEST_F(Opening, UndecodableFilesFailAndStayUntouched) {
  // The inputs are empty bytes, cut-off JSON, plans as an object, and a plan lacking required
  // members. Each must throw a decode error and leave the bytes exactly as written.
  for (std::string bytes : {std::string(), std::string("{\"plans\":["), std::string("{\"plans\":{}}"),
                            std::string(R"({"plans":[{"id":"p"}]})")}) {
    writeFile(storePath(), bytes);
    EXPECT_THROW(QuorinStore{storePath()}, json::DecodeError) << bytes;
    EXPECT_EQ(contents(storePath()), bytes);
  }
}

using Transactions = StoreFolder;

// A read of a missing store makes its folder and a lock file with mode 0600 but writes no store,
// and the empty snapshot reports schema 5.
TEST_F(Transactions, ReadCreatesFolderAndLockButNoStore) {
  QuorinStore store(storePath());
  StoreSnapshot snapshot = store.read();
  EXPECT_EQ(snapshot.schemaVersion, 5);
  EXPECT_EQ(entries(storePath().parent_path()), std::set<std::string>{"store-v3.json.lock"});
  struct stat info {};
  ASSERT_EQ(::stat(files::lockFileOf(storePath()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// One object, many transactions (a server's store): each follows the link as
// it is then, and what was kept of one file never stands for the other.
TEST_F(Transactions, EachTransactionFollowsTheLinkAsItIsThen) {
  // One store object reaches a or b through a symlink that is repointed between transactions.
  const fs::path a = root_ / "a" / "store-v3.json", b = root_ / "b" / "store-v3.json";
  const fs::path link = root_ / "link.json";
  fs::create_directories(a.parent_path());  // a link's target folder is never made
  fs::create_directories(b.parent_path());
  auto pointAt = [&](const fs::path& target) {
    fs::remove(link);
    fs::create_symlink(target, link);
  };
  auto eventIDs = [](const StoreSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& e : snapshot.events) ids.push_back(e.id);
    return ids;
  };
  pointAt(a);
  QuorinStore store(link);
  // E1 lands in a. After repointing, the read shows b's empty store, and E2 lands in b. Switching
  // back shows only E1, so nothing cached from one target answers for the other.
  StoreTestAccess::append(store, event("E1", "P"));
  pointAt(b);
  EXPECT_EQ(eventIDs(store.read()), std::vector<std::string>{});
  StoreTestAccess::append(store, event("E2", "P"));
  pointAt(a);
  EXPECT_EQ(eventIDs(store.read()), std::vector<std::string>{"E1"});
  EXPECT_EQ(eventIDs(QuorinStore(b).read()), std::vector<std::string>{"E2"});
  // Writes replace the target file, never the link itself.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(Transactions, FirstWriteCreatesSchema5WithoutBackup) {
  QuorinStore store(storePath());
  StoreTestAccess::append(store, event("E1", "P"));
  // A brand-new store gets only the file and its lock: there is nothing old to back up.
  EXPECT_EQ(entries(storePath().parent_path()), (std::set<std::string>{"store-v3.json", "store-v3.json.lock"}));
  auto stored = json::parse(contents(storePath()));
  EXPECT_EQ(stored.at("schemaVersion"), 5);
  EXPECT_EQ(store.read().events.size(), 1u);
}

TEST_F(Transactions, OldSchemasAreBackedUpOnceOnFirstWrite) {
  struct Case {
    std::string bytes;
    std::string backup;
  };
  // An explicit schema 4 is backed up as schema-4, and a document with no schemaVersion as
  // schema-1.
  for (const Case& c : {Case{document(R"("schemaVersion":4)"), "store-v3.json.schema-4.backup"},
                        Case{document(), "store-v3.json.schema-1.backup"}}) {
    // The folder is removed so each case starts without an earlier backup.
    fs::remove_all(storePath().parent_path());
    writeFile(storePath(), c.bytes);
    QuorinStore store(storePath());
    store.read();
    EXPECT_EQ(contents(storePath()), c.bytes) << "a read leaves an old store as it is";
    StoreTestAccess::append(store, event("E1", "P"));
    EXPECT_EQ(contents(storePath().parent_path() / c.backup), c.bytes);
    EXPECT_EQ(json::parse(contents(storePath())).at("schemaVersion"), 5);

    // A later old file at the same path is upgraded without a new backup.
    writeFile(storePath(), document(R"("schemaVersion":4,"registrationRetries":[])"));
    StoreTestAccess::append(store, event("E2", "P"));
    EXPECT_EQ(contents(storePath().parent_path() / c.backup), c.bytes);
  }
}

TEST_F(Transactions, FailingBodyLeavesTheFileAsItWas) {
  QuorinStore store(storePath());
  StoreTestAccess::change(store, [](StoreSnapshot& s) { s.plans.push_back(localPlan("P", {todo("T1")})); });
  std::string before = contents(storePath());
  // changeThenFail throws after altering the snapshot; the file keeps its bytes and the next read
  // still shows the one plan.
  EXPECT_THROW(StoreTestAccess::changeThenFail(store, [](StoreSnapshot& s) { s.plans.clear(); }), StoreError);
  EXPECT_EQ(contents(storePath()), before);
  EXPECT_EQ(store.read().plans.size(), 1u);
}

// A store object keeps what it read last to reuse its memory; each
// transaction must still see exactly the file as it is now.
// One limit serves the reader and the writer: a change the reader could not
// take back is refused, so every command, the shrinking ones included, still works.
TEST_F(Transactions, AWritePastWhatTheReaderTakesIsRefusedAndChangesNothing) {
  // The reader's cap is 2^29 - 1 = 536870911 bytes of text.
  static_assert(json::Document::kMaxTextBytes == (std::size_t{1} << 29) - 1);
  QuorinStore(storePath()).registerLocal({.title = "Plan", .todos = {todoInput("T1")}, .creationRequestKey = "key"});
  // The limit is the current size plus 100 bytes, so a plan with a 400-character title grows the
  // file past it.
  const std::size_t limit = fs::file_size(storePath()) + 100;
  QuorinStore limited(storePath(), QuorinStore::Opening::decoded, limit);
  // The file is backdated and fingerprinted so a rewrite with identical bytes would still show as
  // a change.
  ASSERT_NO_FATAL_FAILURE(backdate());
  Fingerprint before = fingerprint();
  try {
    limited.registerLocal({.title = std::string(400, 'x'), .todos = {todoInput("T1")}, .creationRequestKey = "big"});
    ADD_FAILURE() << "a store past its limit was written";
  } catch (const StoreError& error) {
    std::string what = error.what();
    EXPECT_TRUE(what.starts_with("Conflict: the store would grow to ")) << what;
    EXPECT_TRUE(what.ends_with(" bytes, past the limit of " + std::to_string(limit) +
                               " bytes it can read back; nothing was written"))
        << what;
  }
  EXPECT_EQ(fingerprint(), before) << "byte for byte, not even rewritten";
  // No temporary file is left beside the store after the refusal.
  EXPECT_EQ(entries(storeFolder()), (std::set<std::string>{"store-v3.json", "store-v3.json.lock"}));

  StoreSnapshot kept = limited.read();
  // The refused plan is not in the next read, so the in-memory snapshot was not kept either.
  ASSERT_EQ(kept.plans.size(), 1u) << "the refused change is not kept in memory either";
  // Deleting a plan shrinks the file, so it is written under the same limit.
  limited.deletePlan(kept.plans[0].id, false, timestamp::now());
  EXPECT_TRUE(QuorinStore(storePath(), QuorinStore::Opening::decoded, limit).read().plans.empty());

  // The reader refuses what is past the same limit.
  QuorinStore(storePath())
      .registerLocal({.title = std::string(400, 'x'), .todos = {todoInput("T1")}, .creationRequestKey = "big"});
  try {
    // A store written with the default limit is then opened with a cap 200 bytes below the earlier
    // limit, and opening fails with "document too large".
    QuorinStore tooSmall(storePath(), QuorinStore::Opening::decoded, limit - 200);
    ADD_FAILURE() << "a store past the limit was read";
  } catch (const json::DecodeError& error) {
    EXPECT_TRUE(std::string(error.what()).ends_with("document too large")) << error.what();
  }
}

// A symlink is planted at the store's temporary path, first to an existing file and then to a
// missing path. registerLocal must replace the store without writing through the link, and the
// link must be gone afterwards. Each pass uses a different creation key, so two plans are
// registered.
TEST_F(Transactions, APlantedTemporaryLinkIsNeverWrittenThrough) {
  fs::create_directories(root_);
  writeFile(root_ / "victim", "precious");
  QuorinStore store(storePath());
  for (const fs::path& pointsAt : {root_ / "victim", root_ / "made-through-the-link"}) {
    store.read();
    fs::create_symlink(pointsAt, files::withSuffix(storePath(), "tmp"));
    store.registerLocal(
        {.title = "Plan", .todos = {todoInput("T1")}, .creationRequestKey = pointsAt.filename().string()});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storePath())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(files::withSuffix(storePath(), "tmp"))));
  }
  EXPECT_EQ(contents(root_ / "victim"), "precious");
  EXPECT_FALSE(fs::exists(root_ / "made-through-the-link"));
  // Both registrations landed despite the planted links.
  EXPECT_EQ(QuorinStore(storePath()).read().plans.size(), 2u);
}

TEST_F(Transactions, EachReadSeesTheFileAsItIsNow) {
  QuorinStore store(storePath());
  // The snapshot is given a GitHub connection, an archive time, reportingVerifications and three
  // events, so the smaller version below drops something from every kind of member.
  StoreTestAccess::change(store, [](StoreSnapshot& s) {
    Plan plan = localPlan("P", {todo("T1"), todo("T2")});
    plan.github = GitHubConnection{"https://github.com/o/r/issues/1", "o/r", 1, "g", "hash"};
    plan.archivedAt = timestamp::fromUnixSeconds(std::int64_t{1767225600});
    s.plans.push_back(plan);
    s.plans.push_back(localPlan("Q", {todo("T1")}));
    s.reportingVerifications.emplace();
  });
  for (int i = 0; i < 3; ++i) StoreTestAccess::append(store, event("E" + std::to_string(i), "P"));

  // Another writer's version: the same plans with less in them.
  StoreSnapshot smaller = json::decodeText<StoreSnapshot>(contents(storePath()));
  smaller.plans[0].github.reset();
  smaller.plans[0].archivedAt.reset();
  smaller.plans[0].todos.pop_back();
  smaller.plans.pop_back();
  smaller.events.resize(1);
  smaller.reportingVerifications.reset();
  const std::string other = json::encode(smaller, json::JsonStyle::store());
  // Only the first 100 bytes are kept, so the read must throw rather than return the previous
  // snapshot.
  const std::string truncated = contents(storePath()).substr(0, 100);
  writeFile(storePath(), other);
  EXPECT_EQ(store.read(), json::decodeText<StoreSnapshot>(other));
  writeFile(storePath(), truncated);
  EXPECT_THROW(store.read(), json::DecodeError);
  writeFile(storePath(), other);
  EXPECT_EQ(store.read(), json::decodeText<StoreSnapshot>(other));
  std::filesystem::remove(storePath());
  // After removal, the read equals what a fresh store reads for a missing file.
  EXPECT_EQ(store.read(), QuorinStore(storePath()).read());
}

TEST_F(Transactions, NextTodoFollowsTheLatestSelectionInTheLog) {
  auto selection = [](std::string id, std::string planID, std::optional<std::string> todoID) {
    ProgressEvent e = event(std::move(id), std::move(planID), "next_task_selected");
    e.todoID = std::move(todoID);
    return e;
  };
  QuorinStore store(storePath());
  StoreTestAccess::change(store, [&](StoreSnapshot& s) {
    Plan a = localPlan("A", {todo("T1"), todo("T2", TodoStatus::completed)});
    Plan b = localPlan("B", {todo("T1"), todo("T2", TodoStatus::completed)});
    b.nextTodoID = "T2";  // no selection event: kept as stored, though completed
    Plan c = localPlan("C", {todo("T1"), todo("T2", TodoStatus::blocked)});
    Plan d = localPlan("D", {todo("T1")});
    d.nextTodoID = "T1";
    s.plans = {a, b, c, d};
    // Log order decides, not createdAt: A's later entry names a completed todo.
    s.events = {selection("1", "A", "T1"), selection("2", "C", "T1"), selection("3", "A", "T2"),
                selection("4", "C", "T2"), selection("5", "D", std::nullopt)};
    // The first event gets the latest createdAt, yet it loses to later entries in the log.
    s.events[0].createdAt = timestamp::fromUnixSeconds(std::int64_t{1900000000});
  });
  StoreSnapshot s = store.read();
  EXPECT_EQ(s.plans[0].nextTodoID, std::nullopt);
  EXPECT_EQ(s.plans[1].nextTodoID, "T2");
  EXPECT_EQ(s.plans[2].nextTodoID, "T2");  // blocked still counts as open
  EXPECT_EQ(s.plans[3].nextTodoID, std::nullopt);
}

TEST_F(Transactions, AppendEventDropsDuplicatesAndMirrorsConnectedPlans) {
  QuorinStore store(storePath());
  StoreTestAccess::change(store, [](StoreSnapshot& s) {
    Plan connected = localPlan("G", {});
    GitHubConnection github;
    github.issueURL = "https://github.com/o/r/issues/1";
    github.repository = "o/r";
    github.issueNumber = 1;
    github.generation = "GEN";
    connected.github = github;
    s.plans = {localPlan("L", {}), connected};
  });
  // E1 goes to the local plan, and E2 to the connected plan, so it is also queued in the outbox.
  // E3 names no plan and is still kept. The second E2 is dropped by ID even though its plan and
  // type differ.
  StoreTestAccess::append(store, event("E1", "L"));
  StoreTestAccess::append(store, event("E2", "G"));
  StoreTestAccess::append(store, event("E3", "nobody"));
  StoreTestAccess::append(store, event("E2", "L", "todo_updated"));
  StoreSnapshot s = store.read();
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[1].planID, "G");
  EXPECT_EQ(s.events[1].type, "activity");
  ASSERT_EQ(s.outbox.size(), 1u);
  EXPECT_EQ(s.outbox[0], s.events[1]);
}

// A revision mismatch gives a stale message, a missing expected revision asks for one and names
// the current revision, and equal revisions pass.
TEST(RevisionChecks, Messages) {
  struct Case {
    std::optional<std::int64_t> expected;
    std::int64_t actual;
    std::string entity;
    std::string message;  // empty: passes
  };
  for (const Case& c : {
           Case{3, 4, "todo T1", "Conflict: stale todo T1 revision 3; current revision is 4; reload before retrying"},
           Case{std::nullopt, 7, "plan",
                "Conflict: expected revision required for plan; get_plan, then retry with revision 7"},
           Case{0, 0, "todo", ""},
       }) {
    try {
      StoreTestAccess::checkRevision(c.expected, c.actual, c.entity);
      EXPECT_EQ(c.message, "");
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Each case shows which check fires first. An empty title wins over duplicates; duplicates win
// over empty IDs; "T1" and "T1 " are not duplicates. A key of " " passes while "" or none is
// refused; a GitHub plan needs a repository and an issue number above zero.
TEST(PlanValidation, ChecksInOrder) {
  auto github = [](std::string repository, std::int64_t number) {
    Plan p = localPlan("G", {});
    p.creationRequestKey.reset();
    GitHubConnection connection;
    connection.repository = std::move(repository);
    connection.issueNumber = number;
    p.github = connection;
    return p;
  };
  auto titled = [](std::string title, std::vector<Todo> todos) {
    Plan p = localPlan("P", std::move(todos));
    p.title = std::move(title);
    return p;
  };
  auto keyed = [](std::optional<std::string> key) {
    Plan p = localPlan("P", {});
    p.creationRequestKey = std::move(key);
    return p;
  };
  Todo blank = todo("  ");
  Todo noDescription = todo("T9");
  noDescription.description = "\n";
  struct Case {
    Plan plan;
    std::string message;
  };
  for (const Case& c : {
           Case{titled(" \n", {todo("T1"), todo("T1")}), "plan title must not be empty"},
           Case{titled("x", {blank, blank}), "plan contains duplicate todo IDs"},
           Case{titled("x", {todo("T1"), todo("T1 ")}), ""},
           Case{titled("x", {todo("T1"), blank}), "todo IDs and descriptions must not be empty"},
           Case{titled("x", {noDescription}), "todo IDs and descriptions must not be empty"},
           Case{keyed(" "), ""},
           Case{keyed(""), "local plans require a creation request key"},
           Case{keyed(std::nullopt), "local plans require a creation request key"},
           Case{github("o/r", 0), "GitHub plans require repository and issue number"},
           Case{github("o/r", -3), "GitHub plans require repository and issue number"},
           Case{github("", 3), "GitHub plans require repository and issue number"},
           Case{github("o/r", 3), ""},
       }) {
    try {
      StoreTestAccess::validate(c.plan);
      EXPECT_EQ(c.message, "") << c.plan.title;
    } catch (const StoreError& error) {
      EXPECT_EQ(error.what(), "Conflict: " + c.message);
    }
  }
}

// --- real processes -------------------------------------------------------

struct Child {
  // pid and the read end of the child's stdout pipe.
  pid_t pid;
  int out;  // read end of its stdout
};

// The pipe is made with O_CLOEXEC, and dup2 gives the child a stdout that survives exec. The
// parent closes the write end so drain reaches end of file once the helper exits, and _exit(127)
// ends a child whose exec failed.
Child spawnHelper(const fs::path& store, const std::string& prefix, int count) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    std::string countText = std::to_string(count);
    ::execl(STORE_HELPER, STORE_HELPER, store.c_str(), "append", prefix.c_str(), countText.c_str(), nullptr);
    _exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads until end of file, retrying on EINTR, then closes the descriptor.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Takes each complete line, drops its first four characters and keeps the rest as the ID; text
// after the last newline is ignored.
std::vector<std::string> acknowledged(const std::string& output) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (true) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) break;  // a torn last line was never acknowledged
    ids.push_back(output.substr(at + 4, end - at - 4));
    at = end + 1;
  }
  return ids;
}

using Concurrency = StoreFolder;

// Eight processes append 50 events each, 400 in all, and each ID must appear exactly once.
// Meanwhile a thread keeps decoding the file to show that no reader ever sees a partial file.
TEST_F(Concurrency, ParallelWritersAllLandOnce) {
  constexpr int kProcesses = 8;
  constexpr int kAppends = 50;
  // This read first makes the folder and lock, so the reading thread and the helpers start from
  // the same layout.
  QuorinStore(storePath()).read();  // folder and lock exist before readers look
  std::vector<Child> children;
  for (int i = 0; i < kProcesses; ++i) children.push_back(spawnHelper(storePath(), "w" + std::to_string(i), kAppends));

  std::atomic<bool> done = false;
  std::atomic<int> parses = 0;
  std::thread reader([&] {
    while (!done) {
      if (auto bytes = files::readFileIfExists(storePath())) {
        EXPECT_NO_THROW(json::decodeText<StoreSnapshot>(*bytes));
        ++parses;
      }
    }
  });
  // Each pipe is drained before waitpid so no helper stays blocked on a full pipe.
  for (Child& child : children) {
    drain(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  done = true;
  reader.join();

  std::multiset<std::string> ids;
  for (const auto& e : QuorinStore(storePath()).read().events) ids.insert(e.id);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses * kAppends));
  for (int i = 0; i < kProcesses; ++i) {
    for (int j = 0; j < kAppends; ++j) EXPECT_EQ(ids.count("w" + std::to_string(i) + "-" + std::to_string(j)), 1u);
  }
}

// A store reached through a link (a dotfiles folder, a second spelling) is
// one store: written through the link, under the one lock of the real file.
TEST_F(Concurrency, TwoNamesOfOneStoreShareItsFileAndItsLock) {
  constexpr int kProcesses = 8;
  constexpr int kAppends = 30;
  fs::create_directories(root_ / "alias");
  fs::path alias = root_ / "alias" / "store.json";
  QuorinStore(storePath()).read();
  // The link is relative, and the lock path for the alias resolves to the real folder's lock, so
  // both names serialize on one lock.
  fs::create_symlink(fs::relative(storePath(), alias.parent_path()), alias);
  EXPECT_EQ(QuorinStore::lockURL(alias), fs::canonical(storeFolder()) / "store-v3.json.lock");

  std::vector<Child> children;
  for (int i = 0; i < kProcesses; ++i) {
    // Odd-numbered helpers write through the alias and even-numbered ones through the real path.
    children.push_back(spawnHelper(i % 2 ? alias : storePath(), "w" + std::to_string(i), kAppends));
  }
  for (Child& child : children) {
    drain(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::multiset<std::string> ids;
  for (const auto& e : QuorinStore(alias).read().events) ids.insert(e.id);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses * kAppends)) << "no write lost to a second lock";
  EXPECT_TRUE(fs::is_symlink(alias)) << "the link stays";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storePath())));
  EXPECT_EQ(entries(root_ / "alias"), std::set<std::string>{"store.json"}) << "no lock or temporary beside the link";
}

TEST_F(Concurrency, KilledWriterNeverLosesAcknowledgedChanges) {
  // A fixed seed makes the kill delays repeat from run to run; 200 rounds each start a helper
  // asking for 1000 appends.
  std::mt19937 random(12345);
  std::set<std::string> acked;
  for (int round = 0; round < 200; ++round) {
    Child child = spawnHelper(storePath(), "r" + std::to_string(round), 1000);
    // Let the writer get going, then kill it at a random point of its work.
    char first;
    // Waiting for the first output byte means the helper has acknowledged at least one append
    // before the random delay of 0 to 19999 microseconds.
    ASSERT_EQ(::read(child.out, &first, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child.pid, SIGKILL);
    // The byte already read belongs to the first line, so it goes back in front of the rest of the
    // output before parsing.
    for (auto& id : acknowledged(first + drain(child.out))) acked.insert(id);
    ::waitpid(child.pid, nullptr, 0);

    // A round can end with no file if nothing was ever written, so it is skipped.
    if (!fs::exists(storePath())) continue;
    StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(contents(storePath()));
    std::set<std::string> stored;
    for (const auto& e : snapshot.events) stored.insert(e.id);
    // Every ID acknowledged in any round so far must still be in the file after this kill.
    for (const auto& id : acked) ASSERT_TRUE(stored.count(id)) << "lost " << id << " in round " << round;
  }
  EXPECT_FALSE(acked.empty());
}

// An empty handler, so SIGALRM interrupts a blocking call instead of ending the process.
void onAlarm(int) {}

TEST_F(Concurrency, SignalDuringLockWaitDoesNotFail) {
  QuorinStore store(storePath());
  store.read();
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const fs::path lockFile = files::lockFileOf(storePath());
  pid_t holder = ::fork();
  // The child holds the lock until the test writes to the release pipe, and the ready pipe tells
  // the parent the lock is taken.
  if (holder == 0) {
    files::FileLock lock(lockFile, files::FileLock::Wait::block);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // held until the test lets go
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  struct stat info {};
  ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
  // Without flock entries in the lock table there is no way to time the signals, so the holder is
  // released and the test is skipped.
  if (!testing::lockListed(info.st_ino, false)) {
    (void)!::write(release[1], &c, 1);
    ::waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "/proc/locks does not list flock locks here";
  }

  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: flock sees EINTR
  ::sigaction(SIGALRM, &action, nullptr);
  // Each signal comes while the append waits for the lock, as the lock
  // table shows; then the holder lets go.
  std::thread interrupter([&, waiter = ::pthread_self()] {
    for (int signals = 0; signals < 3; ++signals) {
      for (int polls = 0; polls < 6000 && !testing::lockListed(info.st_ino, true); ++polls) ::usleep(10'000);
      ::pthread_kill(waiter, SIGALRM);
    }
    (void)!::write(release[1], &c, 1);
  });
  // The append must retry the interrupted lock wait and succeed once the holder lets go.
  EXPECT_NO_THROW(StoreTestAccess::append(store, event("E1", "P")));
  interrupter.join();
  ::signal(SIGALRM, SIG_DFL);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_EQ(store.read().events.size(), 1u);
}

// The store is built with a plan and two events inside a block, so that object is gone before the
// file is read back.
TEST_F(Concurrency, EveryTruncationOfARealStoreFailsCleanly) {
  {
    QuorinStore store(storePath());
    StoreTestAccess::change(store, [](StoreSnapshot& s) {
      Plan p = localPlan("P", {todo("T1"), todo("T2", TodoStatus::completed)});
      s.plans = {p};
      s.events = {event("E1", "P"), event("E2", "P", "next_task_selected")};
    });
  }
  const std::string full = contents(storePath());
  fs::path truncated = root_ / "truncated" / "store-v3.json";
  // Every prefix from 0 to size - 1 bytes must fail to open with a decode error and leave the
  // prefix on disk.
  for (std::size_t length = 0; length < full.size(); ++length) {
    std::string prefix = full.substr(0, length);
    writeFile(truncated, prefix);
    EXPECT_THROW(QuorinStore{truncated}, json::DecodeError) << length;
    EXPECT_EQ(contents(truncated), prefix);
  }
  // A store damaged after opening is refused by the transaction too, never replaced.
  QuorinStore store(storePath());
  // Halving the file after opening makes the next transaction read it again, fail with a decode
  // error and leave the damaged bytes in place.
  writeFile(storePath(), full.substr(0, full.size() / 2));
  EXPECT_THROW(StoreTestAccess::append(store, event("E9", "P")), json::DecodeError);
  EXPECT_EQ(contents(storePath()), full.substr(0, full.size() / 2));
}

// --- a checked opening: read-only commands decode only what they print ------

using Checked = StoreFolder;

// What a command sees of the file through an opening: the plans, as read()
// or forEachPlan show them, and the whole store as the snapshot command
// prints it; or the refusal.
std::string seen(const fs::path& path, QuorinStore::Opening opening) {
  // The decoded opening uses read() for both parts; the checked one uses forEachPlan and
  // encodeSorted. Any exception becomes "refused: " plus its text, so two openings compare as one
  // string.
  try {
    QuorinStore store(path, opening);
    std::vector<Plan> plans;
    json::JsonWriter whole(json::JsonStyle::cli());
    if (opening == QuorinStore::Opening::decoded) {
      plans = store.read().plans;
      json::encode(whole, store.read());
    } else {
      store.forEachPlan([&](const Plan& plan) {
        plans.push_back(plan);
        // Returning true asks forEachPlan for the next plan.
        return true;
      });
      store.encodeSorted(whole);
    }
    return "plans: " + json::encode(plans, json::JsonStyle::store()) + "\nstore: " + whole.take();
  } catch (const std::exception& error) {
    return std::string("refused: ") + error.what();
  }
}

// A checked opening refuses exactly what a decoding one refuses, with the
// same first error, although it keeps no record but the plans' text; and
// what it lets through shows the same plans (next todos from the log).
TEST_F(Checked, RefusesWhatDecodingRefusesAndShowsTheSamePlans) {
  {
    QuorinStore store(storePath());
    StoreTestAccess::change(store, [](StoreSnapshot& s) {
      Plan a = localPlan("A", {todo("T1"), todo("T2", TodoStatus::completed)});
      a.todos[0].evidence = {"see /tmp/run.log"};  // escaped in the file
      Plan b = localPlan("B", {todo("T1")});
      b.nextTodoID = "T1";
      s.plans = {a, b};
      s.runs = {run("R1", "A")};
      ProgressEvent pick = event("E2", "A", "next_task_selected");
      pick.todoID = "T1";
      ProgressEvent stale = event("E4", "B", "next_task_selected");
      stale.todoID = "T9";  // gone: B shows no next todo
      s.events = {event("E1", "A"), pick, event("E3", "B"), stale};
    });
  }
  const std::string full = contents(storePath());
  // occurrence 0 is the first match; each further count moves to the next one. EXPECT_NE flags a
  // pattern that is not found.
  auto replaced = [&](std::string_view from, std::string_view to, std::size_t occurrence = 0) {
    std::string text = full;
    std::size_t at = text.find(from);
    while (occurrence-- > 0) at = text.find(from, at + 1);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::vector<std::string> damaged = {
      full,
      replaced(R"("createdAt":"2026-01-01T00:00:00Z")", R"("createdAt":7)", 2),  // events[1]
      replaced(R"("id":"T1",)", "", 0),                                          // plans[0].todos[0] lacks its ID
      replaced(R"("runs":[)", R"("runs":null,"x":[)"),
      replaced(R"("events":[)", R"("events":5,"x":[)"),
      replaced(R"("events":[)", R"("events":[1,)"),
      replaced(R"("schemaVersion":5)", R"("schemaVersion":99)"),
      replaced(R"("schemaVersion":5)", R"("schemaVersion":"5")"),
      // A decoding error early, a syntax error late: the syntax comes first.
      replaced(R"("type":"activity")", R"("type":7)").substr(0, full.size() - 2),
      // Errors in two lists: the first in the file counts.
      [&] {
        std::string text = replaced(R"("status":"pending")", R"("status":"later")");
        return text.insert(text.find(R"("events":[)") + 10, "[],");
      }(),
      // Repeated keys: the last counts.
      replaced(R"("events":[)", R"("events":[],"events":[)"),
      replaced(R"("schemaVersion":5)", R"("schemaVersion":5,"events":[])"),
      replaced(R"("schemaVersion":5)", R"("schemaVersion":5,"plans":[])"),
      replaced(R"("plans":[)", R"("unknown":[{"a":1}],"plans":[)"),
  };
  // Truncations are taken every 7 bytes, adding syntax errors at many depths.
  for (std::size_t length = 0; length < full.size(); length += 7) damaged.push_back(full.substr(0, length));

  fs::path path = root_ / "damaged" / "store-v3.json";
  std::set<std::string> outcomes;
  for (const std::string& text : damaged) {
    writeFile(path, text);
    std::string decoded = seen(path, QuorinStore::Opening::decoded);
    // The checked opening must give exactly the decoded result, refusal text included, and neither
    // may change the file.
    EXPECT_EQ(seen(path, QuorinStore::Opening::checked), decoded) << text;
    EXPECT_EQ(contents(path), text);
    outcomes.insert(decoded);
  }
  // At least 10 distinct outcomes show that the damaged texts fail in different ways.
  EXPECT_GE(outcomes.size(), 10u);  // the damages differ as meant
  EXPECT_TRUE(seen(storePath(), QuorinStore::Opening::checked).starts_with("plans: "));
}

// Any operation works on a checked store: the first transaction that needs
// every record decodes the file then, and what it writes is what a store
// opened the usual way would write.
TEST_F(Checked, TransactionsAfterACheckedOpeningDecodeTheRest) {
  {
    QuorinStore store(storePath());
    StoreTestAccess::change(store, [](StoreSnapshot& s) {
      s.plans = {localPlan("P", {todo("T1")})};
      s.events = {event("E1", "P")};
    });
  }
  QuorinStore checked(storePath(), QuorinStore::Opening::checked);
  std::size_t plans = 0;
  // The comma operator counts the plan and then returns true to continue.
  checked.forEachPlan([&](const Plan&) { return ++plans, true; });
  EXPECT_EQ(plans, 1u);
  // The append on a checked store decodes the whole file, and what it writes matches what a fresh
  // decoding reader gets.
  StoreTestAccess::append(checked, event("E2", "P"));
  StoreSnapshot fresh = QuorinStore(storePath()).read();
  EXPECT_EQ(fresh.events.size(), 2u);
  EXPECT_EQ(checked.read(), fresh);
  // And another process's write is seen by the next look at the plans.
  {
    QuorinStore other(storePath());
    StoreTestAccess::change(other, [](StoreSnapshot& s) { s.plans.push_back(localPlan("Q")); });
  }
  plans = 0;
  // A write by another store object is seen at the next walk over the plans, so checked openings
  // do not serve stale plans.
  checked.forEachPlan([&](const Plan&) { return ++plans, true; });
  EXPECT_EQ(plans, 2u);
  QuorinStore again(storePath(), QuorinStore::Opening::checked);
  std::vector<std::string> ids;
  again.forEachPlan([&](const Plan& plan) {
    ids.push_back(plan.id);
    // Returning false stops the walk, so only the first plan is visited.
    return false;  // the first is enough
  });
  EXPECT_EQ(ids, std::vector<std::string>{"P"});
}

// --- one read per transaction while the file stays the same ---------------

using Reuse = StoreFolder;

// The snapshot a store keeps between transactions must be what a fresh reader
// of the file gets, whatever the operations wrote (fractions of a second
// included), and without reading the file again after its own writes.
TEST_F(Reuse, OwnWritesAreNotReadBackAndMatchAFreshReader) {
  QuorinStore store(storePath());
  Plan plan = store.registerLocal({.title = "Ship it",
                                   .todos = {todoInput("T1"), todoInput("T2")},
                                   .workspacePath = "/repo",
                                   .creationRequestKey = "key-1"});
  // The read count is taken after registration, so only reads caused by the steps below are
  // counted.
  const std::uint64_t reads = StoreTestAccess::fileReads(store);
  RunRecord started =
      store.startRun({.planID = plan.id, .agent = "codex", .sessionID = "S1", .repositoryPath = "/repo"});
  const std::int64_t todoRevision = plan.todos[0].revision;
  std::vector<std::function<void()>> steps = {
      [&] {
        store.update({.runID = started.id,
                      .todoID = "T1",
                      .status = TodoStatus::inProgress,
                      .message = "on it",
                      .eventID = "E1",
                      .nextTodoID = "T2",
                      .expectedTodoRevision = todoRevision,
                      .expectedPlanRevision = plan.revision});
      },
      [&] {
        store.update({.runID = started.id,
                      .todoID = "T1",
                      .status = TodoStatus::completed,
                      .message = "done",
                      .evidence = {"ctest passed"},
                      .eventID = "E2",
                      .expectedTodoRevision = todoRevision + 1});
      },
      [&] {  // a repeat: changes nothing
        store.update({.runID = started.id,
                      .todoID = "T1",
                      .status = TodoStatus::completed,
                      .message = "done",
                      .evidence = {"ctest passed"},
                      .eventID = "E2",
                      .expectedTodoRevision = todoRevision + 1});
      },
      [&] {  // a refusal may leave the snapshot half-changed: the next transaction reads the file
        EXPECT_THROW(
            store.update({.runID = started.id, .todoID = "T9", .status = TodoStatus::completed, .eventID = "E3"}),
            StoreError);
      },
      [&] { store.update({.runID = started.id, .message = "still here", .eventID = "E4"}); },
      [&] { store.setTrackingSettings({.askAtSessionStart = false}); },
      [&] { store.beginVerification("codex", timestamp::now()); },
      [&] { store.finishRun({.runID = started.id, .status = RunStatus::paused, .message = "later"}); },
      [&] { store.archivePlan(plan.id, timestamp::now()); },
      [&] { store.prune(0, false, timestamp::now() + std::chrono::hours(1)); },
  };
  // After each step, the kept snapshot must equal what a fresh store reads from the file.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    EXPECT_EQ(store.read(), QuorinStore(storePath()).read()) << "after step " << i;
  }
  // Exactly one more read: only the refused update forced the next transaction back to the file.
  EXPECT_EQ(StoreTestAccess::fileReads(store), reads + 1);
}

TEST_F(Reuse, OpeningServesTheFirstTransaction) {
  {
    QuorinStore writer(storePath());
    StoreTestAccess::change(writer, [](StoreSnapshot& s) { s.plans = {localPlan("P")}; });
  }
  QuorinStore store(storePath());
  // Opening reads the file once; the first read and the append reuse that snapshot, so the count
  // stays 1.
  EXPECT_EQ(StoreTestAccess::fileReads(store), 1u);
  EXPECT_EQ(store.read().plans.size(), 1u);
  StoreTestAccess::append(store, event("E1", "P"));
  EXPECT_EQ(store.read().events.size(), 1u);
  EXPECT_EQ(StoreTestAccess::fileReads(store), 1u);
}

// Any way the file can change between two transactions must be seen: another
// process's write, a replacement of the same size with the old modification
// time, a rewrite in place, a removal.
TEST_F(Reuse, EveryChangeBetweenTransactionsIsRead) {
  // A schema-5 snapshot with one plan whose title varies; "Plan A" and "Plan B" have the same
  // length, so their encodings have equal size.
  auto titled = [](const std::string& title) {
    StoreSnapshot s;
    s.schemaVersion = 5;
    s.plans = {localPlan("P")};
    s.plans[0].title = title;
    return s;
  };
  // Access and modification times, in the order utimensat takes them.
  auto timesOf = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return std::array<timespec, 2>{info.st_atim, info.st_mtim};
  };
  QuorinStore store(storePath());
  StoreTestAccess::change(store, [&](StoreSnapshot& s) { s = titled("Plan A"); });

  // Another process appends through its own store object.
  Child child = spawnHelper(storePath(), "other", 2);
  drain(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(idsOf(store.read().events), (std::vector<std::string>{"other-0", "other-1"}));
  StoreTestAccess::append(store, event("mine", "P"));
  EXPECT_EQ(idsOf(QuorinStore(storePath()).read().events), (std::vector<std::string>{"other-0", "other-1", "mine"}));

  // Replaced by a file of the same size carrying the old file's times.
  StoreTestAccess::change(store, [&](StoreSnapshot& s) { s = titled("Plan A"); });
  std::string before = contents(storePath());
  std::string after = json::encode(titled("Plan B"), json::JsonStyle::store());
  ASSERT_EQ(before.size(), after.size());
  auto times = timesOf(storePath());
  fs::path replacement = root_ / "replacement.json";
  writeFile(replacement, after);
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times.data(), 0), 0);
  fs::rename(replacement, storePath());
  EXPECT_EQ(store.read().plans[0].title, "Plan B");

  // Rewritten in place with the same size and modification time: only the
  // change time tells, and it moves only once the file clock has ticked: a
  // file written until its change time differs shows that it has.
  auto changed = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return std::pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  };
  // A probe file is written until its change time differs from the store's, up to 60000 polls of 1
  // ms, so the rewrite below is sure to get a new change time.
  for (int polls = 0; polls < 60'000; ++polls) {
    writeFile(root_ / "clock", "tick");
    if (changed(root_ / "clock") != changed(storePath())) break;
    ::usleep(1000);
  }
  times = timesOf(storePath());
  // The old bytes are written in place and the times restored, so size and modification time match
  // what the store last saw.
  writeFile(storePath(), before);
  ASSERT_EQ(::utimensat(AT_FDCWD, storePath().c_str(), times.data(), 0), 0);
  EXPECT_EQ(store.read().plans[0].title, "Plan A");

  // After the file is removed, the next read shows an empty store.
  fs::remove(storePath());
  EXPECT_TRUE(store.read().plans.empty());
}

// What a transaction changed but never got onto disk is gone by the next one.
TEST_F(Reuse, FailedWritesAndAlteredTextAreReadAgain) {
  QuorinStore store(storePath());
  StoreTestAccess::change(store, [](StoreSnapshot& s) { s.plans = {localPlan("P")}; });
  // A folder at the temporary path makes the write fail with std::system_error, and the next read
  // still shows the plan the failed change removed.
  fs::create_directories(files::withSuffix(storePath(), "tmp"));  // the temporary cannot be written
  EXPECT_THROW(StoreTestAccess::change(store, [](StoreSnapshot& s) { s.plans.clear(); }), std::system_error);
  fs::remove(files::withSuffix(storePath(), "tmp"));
  EXPECT_EQ(store.read().plans.size(), 1u);

  // Bytes that are not UTF-8 go out as U+FFFD; the next transaction sees that.
  StoreTestAccess::change(store, [](StoreSnapshot& s) { s.plans[0].title = "bad \xFF byte"; });
  EXPECT_EQ(store.read().plans[0].title, "bad \uFFFD byte");
}

}  // namespace
}  // namespace marlowick
