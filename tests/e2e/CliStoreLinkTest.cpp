// A store named through a symbolic link, or moved while it is used: each
// transaction locks the file its path leads to, confirms that the path still
// leads there, and reads and writes through that file's folder, so that no
// acknowledged change lands where no later command looks.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "CliTesting.h"
#include "McpClient.h"
#include "platform/Files.h"

namespace marlowick::clitest {
namespace {

class CliStoreLink : public CliTest {
 protected:
  Outcome at(const fs::path& storePath, std::vector<std::string> arguments, std::string input = {}) const {
    auto environment = baseEnvironment();
    environment["MARLOWICK_STORE"] = storePath.string();
    return runProgram(MARLOWICK_CLI, {std::move(arguments), std::move(input), StdoutTarget::pipe, environment});
  }

  static std::string planInput(const std::string& key) {
    return R"({"title":"Plan )" + key + R"(","creationRequestKey":")" + key +
           R"(","todos":[{"id":"T1","description":"Build it"}]})";
  }

  // The IDs of the plans a store file holds; none when there is no file.
  static std::multiset<std::string> plansIn(const fs::path& file) {
    std::multiset<std::string> ids;
    if (!fs::exists(file)) return ids;
    boost::json::value document = boost::json::parse(files::readFile(file));
    for (const auto& plan : document.at("plans").as_array()) ids.insert(text(plan.at("id")));
    return ids;
  }

  // Reading, writing, the watch state and the companion all refuse a store
  // path through another user's link, with one line naming the link.
  void expectRefusedByEveryCommand(const fs::path& storePath, const fs::path& link) const {
    const std::string refusal = "marlowick: " + link.string() + ": a symbolic link of another user's; not followed\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"list-local-plans"}, ""},
        {{"register-local-plan"}, planInput("refused")},
        {{"watch-status"}, ""},
        {{"companion", "status"}, ""},
    };
    for (const auto& [arguments, input] : commands) {
      Outcome outcome = at(storePath, arguments, input);
      EXPECT_EQ(outcome.status, 1) << arguments[0];
      EXPECT_EQ(outcome.err, refusal) << arguments[0];
      EXPECT_EQ(outcome.out, "") << arguments[0];
    }
  }

  // The titles of the plans a store file holds; none when there is no file.
  static std::multiset<std::string> titlesIn(const fs::path& file) {
    std::multiset<std::string> titles;
    if (!fs::exists(file)) return titles;
    boost::json::value document = boost::json::parse(files::readFile(file));
    for (const auto& plan : document.at("plans").as_array()) titles.insert(text(plan.at("title")));
    return titles;
  }

  // Points `link` at `target` in one step, as a person's tool would.
  static void pointLink(const fs::path& link, const fs::path& target) {
    fs::path fresh = link.string() + ".new";
    fs::remove(fresh);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
  }

  // Puts a link to `target` where `entry` is, in one step, whether `entry`
  // is a file, a link or a folder; a folder is kept aside under `aside`.
  static void replaceWithLink(const fs::path& entry, const fs::path& target, const fs::path& aside) {
    if (!fs::is_directory(fs::symlink_status(entry))) return pointLink(entry, target);
    fs::path fresh = entry.string() + ".new";
    fs::create_symlink(target, fresh);
    ASSERT_EQ(::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, fresh.c_str(), RENAME_EXCHANGE), 0);
    fs::rename(fresh, aside);
  }

  // What writers acknowledged, and the titles of the plans they were told
  // were not registered.
  struct Tally {
    std::mutex mutex;
    std::multiset<std::string> acknowledged;
    std::multiset<std::string> failed;
    std::vector<std::string> errors;

    void add(const std::string& title, bool ok, const std::string& error) {
      std::lock_guard guard(mutex);
      (ok ? acknowledged : failed).insert(title);
      if (!ok) errors.push_back(error);
    }
  };

  // Command-line writers and MCP servers that each register `plans` plans
  // through `storePath`.
  void registerConcurrently(const fs::path& storePath, int commandLines, int servers, int plans, Tally& tally) const {
    auto environment = baseEnvironment();
    environment["MARLOWICK_STORE"] = storePath.string();
    std::vector<std::thread> writers;
    for (int w = 0; w < commandLines; ++w) {
      writers.emplace_back([&, w] {
        for (int k = 0; k < plans; ++k) {
          std::string key = "cli" + std::to_string(w) + "-" + std::to_string(k);
          Outcome outcome = at(storePath, {"register-local-plan"}, planInput(key));
          tally.add("Plan " + key, outcome.status == 0, outcome.err);
        }
      });
    }
    for (int w = 0; w < servers; ++w) {
      writers.emplace_back([&, w] {
        McpClient server(environment);
        server.request("initialize", boost::json::object{});
        for (int k = 0; k < plans; ++k) {
          std::string key = "mcp" + std::to_string(w) + "-" + std::to_string(k);
          boost::json::object arguments = boost::json::parse(planInput(key)).as_object();
          boost::json::value reply = server.request(
              "tools/call", boost::json::object{{"name", "register_local_plan"}, {"arguments", std::move(arguments)}});
          const boost::json::value* result = reply.is_object() ? reply.as_object().if_contains("result") : nullptr;
          bool ok = result && result->is_object() && result->as_object().contains("isError") &&
                    result->at("isError") == false;
          tally.add("Plan " + key, ok, boost::json::serialize(reply));
        }
        if (int status = server.finish(); status != 0) tally.add("server", false, "exit " + std::to_string(status));
      });
    }
    for (auto& writer : writers) writer.join();
  }
};

// A link through a folder that is missing leads nowhere, as the kernel reads
// it: the read and the write both fail and make nothing. Once the folder is
// there, both follow the link to one file.
TEST_F(CliStoreLink, ALinkThroughAMissingFolderLeadsTheReadAndTheWriteToOneFile) {
  struct Case {
    const char* name;
    fs::path target;
  };
  fs::create_directories(root() / "links");
  const Case cases[] = {
      {"relative", "missing/../real.json"},
      {"absolute", root() / "links" / "nope" / ".." / "real.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "links");
    fs::create_directories(root() / "links");
    const fs::path link = root() / "links" / "store-v3.json";
    const fs::path real = root() / "links" / "real.json";
    fs::create_symlink(c.target, link);

    for (Outcome outcome : {at(link, {"register-local-plan"}, planInput("k0")), at(link, {"list-local-plans"})}) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, "marlowick: " + link.string() + ": No such file or directory\n");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "links"), fs::directory_iterator()), 1);
    fs::create_directories(root() / "links" / "missing");
    fs::create_directories(root() / "links" / "nope");

    std::multiset<std::string> registered;
    for (const char* key : {"k1", "k2", "k3"}) {
      Outcome outcome = at(link, {"register-local-plan"}, planInput(key));
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      registered.insert(text(boost::json::parse(outcome.out).at("id")));
    }
    Outcome listed = at(link, {"list-local-plans"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::multiset<std::string> shown;
    boost::json::value list = boost::json::parse(listed.out);
    for (const auto& plan : list.as_array()) shown.insert(text(plan.at("id")));
    EXPECT_EQ(shown, registered);
    EXPECT_EQ(plansIn(real), registered);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(files::lockFileOf(real)));
  }
}

// Six writers register through a link that is switched between two stores
// every 3 ms. Each command finishes on the store it resolved, so every plan
// it acknowledged is in one of the two, once.
TEST_F(CliStoreLink, ConcurrentWritersThroughASwitchedLinkLoseNothing) {
  constexpr int kWriters = 6;
  constexpr int kPlansEach = 30;
  const fs::path stores[] = {root() / "a" / "store-v3.json", root() / "b" / "store-v3.json"};
  for (const fs::path& s : stores) fs::create_directories(s.parent_path());
  const fs::path link = root() / "store-v3.json";
  fs::create_symlink(stores[0], link);

  std::atomic<bool> writing{true};
  std::thread switcher([&] {
    for (int turn = 1; writing; ++turn) {
      pointLink(link, stores[turn % 2]);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<std::vector<std::string>> acknowledged(kWriters);
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; k < kPlansEach; ++k) {
        Outcome outcome =
            at(link, {"register-local-plan"}, planInput("w" + std::to_string(w) + "-" + std::to_string(k)));
        if (outcome.status == 0) {
          acknowledged[w].push_back(text(boost::json::parse(outcome.out).at("id")));
        } else {
          failures[w] += outcome.err;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  switcher.join();

  std::multiset<std::string> stored = plansIn(stores[0]);
  stored.merge(plansIn(stores[1]));
  std::size_t count = 0;
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], "") << "writer " << w;
    for (const std::string& id : acknowledged[w]) EXPECT_EQ(stored.count(id), 1u) << id;
    count += acknowledged[w].size();
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kWriters * kPlansEach));
  EXPECT_EQ(stored.size(), count) << "a plan that no writer acknowledged";
  EXPECT_TRUE(fs::is_symlink(link));
}

// A link that another user planted at the store's path, in a folder that is
// neither's: every command refuses it with the same line, and neither the
// link nor the file it names changes.
TEST_F(CliStoreLink, ALinkOfAnotherUsersGivesTheReadAndTheWriteOneAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user's takes root";
  const fs::path real = root() / "real" / "store-v3.json";
  fs::create_directories(real.parent_path());
  ASSERT_EQ(at(real, {"register-local-plan"}, planInput("k1")).status, 0);
  const std::string before = files::readFile(real);
  const fs::path link = root() / "linked" / "store-v3.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  expectRefusedByEveryCommand(link, link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(files::readFile(real), before);
  std::set<std::string> besideLink;
  for (const auto& entry : fs::directory_iterator(link.parent_path())) {
    besideLink.insert(entry.path().filename().string());
  }
  EXPECT_EQ(besideLink, std::set<std::string>{"store-v3.json"});
}

// A writer waits for the store's lock while the person, holding it, copies
// the store elsewhere and puts a link to the copy in its place. The writer
// that then gets the old lock must not write the moved store while another
// holds that store's own lock; it goes on to that lock instead.
TEST_F(CliStoreLink, AWriterWaitingOnTheOldLockFollowsTheStoreToItsNewPlace) {
  const fs::path path = store();
  ASSERT_EQ(at(path, {"register-local-plan"}, planInput("first")).status, 0);
  const fs::path moved = root() / "disk" / "store-v3.json";
  fs::create_directories(moved.parent_path());

  std::optional<files::FileLock> oldLock(std::in_place, files::lockFileOf(path), files::FileLock::Wait::block);
  auto waiting = std::async(std::launch::async, [&] { return at(path, {"register-local-plan"}, planInput("waiter")); });
  // Time to resolve the path and queue for the old lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fs::copy_file(path, moved);
  pointLink(path, moved);

  std::optional<files::FileLock> newLock(std::in_place, files::lockFileOf(moved), files::FileLock::Wait::block);
  oldLock.reset();
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "wrote a store whose lock another process held";
  // Another writer's change, made under the new lock.
  boost::json::value document = boost::json::parse(files::readFile(moved));
  boost::json::object plan = document.at("plans").as_array()[0].as_object();
  plan["id"] = "held-under-the-new-lock";
  plan["title"] = "Plan held";
  document.at("plans").as_array().push_back(plan);
  files::writeAtomically(moved, boost::json::serialize(document));
  newLock.reset();

  Outcome waiter = waiting.get();
  EXPECT_EQ(waiter.status, 0) << waiter.err;
  EXPECT_EQ(titlesIn(moved), (std::multiset<std::string>{"Plan first", "Plan held", "Plan waiter"}));
  EXPECT_TRUE(fs::is_symlink(path));
}

// The careful move: under the store's own lock, copy the store elsewhere and
// put a link in place of the file, or of its folder, again and again while
// command-line writers and MCP servers register plans. Every acknowledged
// plan is in the store the path leads to at the end, and only those.
TEST_F(CliStoreLink, CarefulMovesOfTheFileOrItsFolderLoseNoAcknowledgedWrite) {
  struct Case {
    const char* name;
    bool folder;
  };
  for (const Case& c : {Case{"the file", false}, Case{"the folder", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path base = root() / (c.folder ? "folder-move" : "file-move");
    const fs::path path = base / "data" / "store-v3.json";
    fs::create_directories(path.parent_path());
    ASSERT_EQ(at(path, {"register-local-plan"}, planInput("seed")).status, 0);

    std::atomic<bool> writing{true};
    std::atomic<int> moves{0};
    std::thread mover([&] {
      for (int round = 1; writing; ++round) {
        {
          files::LockedFile held = files::lockBeside(path);
          const fs::path copy = base / ("disk" + std::to_string(round)) / "store-v3.json";
          fs::create_directories(copy.parent_path());
          files::writeAtomically(copy, files::readFile(held.file));
          if (c.folder) {
            replaceWithLink(path.parent_path(), copy.parent_path(), base / ("aside" + std::to_string(round)));
          } else {
            pointLink(path, copy);
          }
          ++moves;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
    Tally tally;
    registerConcurrently(path, 6, 3, 12, tally);
    writing = false;
    mover.join();

    EXPECT_GT(moves.load(), 5);
    EXPECT_TRUE(tally.errors.empty()) << tally.errors.front();
    std::multiset<std::string> expected = tally.acknowledged;
    expected.insert("Plan seed");
    EXPECT_EQ(titlesIn(path), expected);
  }
}

// A real folder and a link to another store's folder trade places (one
// atomic exchange) again and again while writers run: each acknowledged plan
// is in one of the two stores, once, and a plan reported as failed in none.
TEST_F(CliStoreLink, AFolderSwappedWithALinkLosesNoWriteAndStoresNoFailedOne) {
  const fs::path x = root() / "top" / "x";
  const fs::path y = root() / "top" / "y";
  const fs::path other = root() / "other";
  fs::create_directories(x);
  fs::create_directories(other);
  fs::create_symlink(other, y);
  const fs::path path = x / "store-v3.json";

  std::atomic<bool> writing{true};
  std::thread swapper([&] {
    while (writing) {
      ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Tally tally;
  registerConcurrently(path, 6, 2, 15, tally);
  writing = false;
  swapper.join();

  std::multiset<std::string> stored = titlesIn(x / "store-v3.json");
  stored.merge(titlesIn(y / "store-v3.json"));
  EXPECT_EQ(stored, tally.acknowledged);
  for (const std::string& title : tally.failed) EXPECT_EQ(stored.count(title), 0u) << title;
  EXPECT_TRUE(tally.failed.empty()) << tally.errors.front();
}

// The kernel follows another user's link in a sticky folder that everyone
// may write only when the folder's owner made it; so does the store, whatever
// the system's setting, and refuses before anything is read or made.
TEST_F(CliStoreLink, AnotherUsersFolderLinkInASharedStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user's takes root";
  const fs::path shared = root() / "shared";
  const fs::path theirs = root() / "theirs";
  fs::create_directories(shared);
  fs::create_directories(theirs);
  fs::permissions(shared, fs::perms(01777));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const fs::path link = shared / "dir";
  fs::create_symlink(theirs, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  const fs::path path = link / "deeper" / "store-v3.json";
  expectRefusedByEveryCommand(path, link);
  EXPECT_TRUE(fs::is_empty(theirs));
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

// The default store is a link to a file not made yet, and an old store lies
// beside it: migration writes the file the link leads to, and the store then
// opens through the link.
TEST_F(CliStoreLink, MigrationWritesThroughALinkToAStoreNotYetMade) {
  auto environment = baseEnvironment();
  environment["MARLOWICK_STORE"] = std::nullopt;
  const fs::path folder = root() / "xdg" / "Marlowick";
  const fs::path real = root() / "elsewhere" / "store-v3.json";
  fs::create_directories(folder);
  fs::create_directories(real.parent_path());
  files::writeAtomically(folder / "store.json", R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4})");
  fs::create_symlink(real, folder / "store-v3.json");
  auto run = [&](std::vector<std::string> arguments, std::string input = {}) {
    return runProgram(MARLOWICK_CLI, {std::move(arguments), std::move(input), StdoutTarget::pipe, environment});
  };

  Outcome migrated = run({"migrate-store"});
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_TRUE(fs::is_symlink(folder / "store-v3.json"));
  EXPECT_TRUE(fs::is_regular_file(real));
  Outcome registered = run({"register-local-plan"}, planInput("after"));
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(titlesIn(real), std::multiset<std::string>{"Plan after"});
}

// The store's folder is the person's link to a folder on a volume that is
// not mounted: the link's target is missing under the empty mount point.
// Reads and writes alike, from the command line and from MCP, fail with the
// path and "No such file or directory", and nothing is made where the store
// would hide once the volume is mounted again.
TEST_F(CliStoreLink, ALinkThatLeadsNowhereIsAnErrorAndNothingIsMade) {
  const fs::path mountPoint = root() / "volume";
  fs::create_directories(mountPoint);
  fs::create_directories(root() / "data");
  fs::create_directory_symlink(mountPoint / "marlowick", root() / "data" / "Marlowick");
  const fs::path path = root() / "data" / "Marlowick" / "store-v3.json";
  const std::string missing = path.string() + ": No such file or directory";

  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"list-local-plans"}, ""},
      {{"get-plan", "--plan-id", "local:x"}, ""},
      {{"register-local-plan"}, planInput("lost")},
  };
  for (const auto& [arguments, input] : commands) {
    Outcome outcome = at(path, arguments, input);
    EXPECT_EQ(outcome.status, 1) << arguments[0];
    EXPECT_EQ(outcome.err, "marlowick: " + missing + "\n") << arguments[0];
    EXPECT_EQ(outcome.out, "") << arguments[0];
  }

  auto environment = baseEnvironment();
  environment["MARLOWICK_STORE"] = path.string();
  McpClient server(environment);
  server.request("initialize", boost::json::object{});
  const std::vector<std::pair<std::string, boost::json::object>> calls = {
      {"list_local_plans", {}},
      {"get_plan", {{"planID", "local:x"}}},
      {"register_local_plan", boost::json::parse(planInput("lost")).as_object()},
  };
  for (const auto& [name, arguments] : calls) {
    boost::json::value result = server.toolResult(name, arguments);
    ASSERT_TRUE(result.is_object()) << name;
    EXPECT_EQ(result.at("isError"), true) << name;
    EXPECT_EQ(text(result.at("content").at(0).at("text")), missing) << name;
  }
  EXPECT_EQ(server.finish(), 0);
  EXPECT_TRUE(fs::is_empty(mountPoint));
}

// The person keeps the archives of deleted plans elsewhere, through a link of
// their own at "deleted-plans": deleting archives through it, and the link stays.
TEST_F(CliStoreLink, DeletingArchivesThroughThePersonsDeletedPlansLink) {
  const fs::path archives = root() / "archives";
  fs::create_directories(archives);
  fs::create_directories(store().parent_path());
  fs::create_directory_symlink(archives, store().parent_path() / "deleted-plans");
  auto registered = [&](const std::string& key) {
    return text(boost::json::parse(ok({"register-local-plan"}, planInput(key))).at("id"));
  };

  std::string first = registered("cli");
  boost::json::value summary = okJSON({"delete-plan", "--plan-id", first});
  std::string archivePath = text(summary.at("archivePath"));
  EXPECT_EQ(fs::path(archivePath).parent_path(), store().parent_path() / "deleted-plans");
  EXPECT_EQ(text(boost::json::parse(files::readFile(archivePath)).at("plan").at("id")), first);

  std::string second = registered("mcp");
  McpClient server(baseEnvironment());
  server.request("initialize", boost::json::object{});
  EXPECT_TRUE(server.callTool("delete_plan", {{"planID", second}, {"confirmTitle", "Plan mcp"}}));
  EXPECT_EQ(server.finish(), 0);

  EXPECT_TRUE(fs::is_symlink(store().parent_path() / "deleted-plans"));
  EXPECT_EQ(std::distance(fs::directory_iterator(archives), fs::directory_iterator()), 2);
  EXPECT_TRUE(plansIn(store()).empty());
}

// Between calls a server holds nothing of the store open, so the volume that
// holds it can be unmounted while an agent's server idles.
TEST_F(CliStoreLink, AnMcpServerHoldsNothingOfTheStoreBetweenCalls) {
  McpClient server(baseEnvironment());
  server.request("initialize", boost::json::object{});
  ASSERT_TRUE(server.callTool("register_local_plan", boost::json::parse(planInput("held")).as_object()));
  ASSERT_TRUE(server.callTool("list_local_plans", {}));
  std::string id = text(boost::json::parse(ok({"list-local-plans"})).at(0).at("id"));
  ASSERT_TRUE(server.callTool("delete_plan", {{"planID", id}, {"confirmTitle", "Plan held"}}));

  const fs::path folder = fs::canonical(store().parent_path());
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && (target == folder || target.string().starts_with(folder.string() + "/"))) {
      held.push_back(entry.path().filename().string() + " -> " + target.string());
    }
  }
  EXPECT_TRUE(held.empty()) << held.front();
  EXPECT_EQ(server.finish(), 0);
}

// Two spellings of one store that only following the links tells apart: the
// migration is refused at once instead of waiting on its own lock for ever.
TEST_F(CliStoreLink, MigrationToADestinationThatLeadsToTheSourceIsRefused) {
  const fs::path source = root() / "other" / "store.json";
  fs::create_directories(root() / "other" / "sub");
  fs::create_directories(root() / "m");
  fs::create_directory_symlink(root() / "other" / "sub", root() / "m" / "L");
  files::writeAtomically(source, R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4})");
  const std::string before = files::readFile(source);

  for (const fs::path& destination :
       {root() / "m" / "new" / ".." / "L" / ".." / "store.json", root() / "m" / "L" / ".." / "store.json"}) {
    SCOPED_TRACE(destination.string());
    // Bounded: a migration that waits on itself would never end.
    Outcome outcome = runProgram("/usr/bin/timeout", {{"-s", "KILL", "60", MARLOWICK_CLI, "migrate-store", "--source",
                                                       source.string(), "--destination", destination.string()},
                                                      "",
                                                      StdoutTarget::pipe,
                                                      baseEnvironment()});
    EXPECT_EQ(outcome.status, 1) << "137: it waited on itself";
    EXPECT_EQ(outcome.err, "marlowick: Conflict: migration requires a separate destination\n");
    EXPECT_EQ(files::readFile(source), before);
    EXPECT_FALSE(fs::exists(root() / "other" / "store.json.before-v3.backup"));
  }
}

}  // namespace
}  // namespace marlowick::clitest
