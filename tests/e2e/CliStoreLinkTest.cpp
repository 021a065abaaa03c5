// A store named through a symbolic link: each command follows the link once,
// as the kernel does, and locks, reads and writes the one file it reached, so
// that no acknowledged change lands where no later command looks.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "CliTesting.h"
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

  // Points `link` at `target` in one step, as a person's tool would.
  static void pointLink(const fs::path& link, const fs::path& target) {
    fs::path fresh = link.string() + ".new";
    fs::remove(fresh);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
  }
};

TEST_F(CliStoreLink, ALinkThroughAMissingFolderIsFollowedForTheReadAndTheWrite) {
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

  const std::string refusal = "marlowick: " + link.string() + ": a symbolic link of another user's; not followed\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
      {{"list-local-plans"}, ""},
      {{"register-local-plan"}, planInput("k2")},
      {{"watch-status"}, ""},
      {{"companion", "status"}, ""},
  };
  for (const auto& [arguments, input] : commands) {
    Outcome outcome = at(link, arguments, input);
    EXPECT_EQ(outcome.status, 1) << arguments[0];
    EXPECT_EQ(outcome.err, refusal) << arguments[0];
    EXPECT_EQ(outcome.out, "") << arguments[0];
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(files::readFile(real), before);
  std::set<std::string> besideLink;
  for (const auto& entry : fs::directory_iterator(link.parent_path())) {
    besideLink.insert(entry.path().filename().string());
  }
  EXPECT_EQ(besideLink, std::set<std::string>{"store-v3.json"});
}

}  // namespace
}  // namespace marlowick::clitest
