// Every file of a store is the store's own, or the command fails: the files
// beside a store whose path leads nowhere, a side file's own link that leads
// nowhere, another user's files in a shared sticky folder, a migration onto
// its own lock or backup, and a migration refused before its first write.
// Each refusal leaves the file tree as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include "CliTesting.h"
#include "McpClient.h"
#include "ProcessWaits.h"
#include "platform/Files.h"
#include "support/AccessAcl.h"

namespace marlowick::clitest {
namespace {

using Arguments = std::vector<std::string>;

struct ToolCall {
  std::string name;
  boost::json::object arguments;
};

class CliStoreFiles : public CliTest {
 protected:
  std::map<std::string, std::optional<std::string>> environmentAt(const fs::path& storePath) const {
    auto environment = baseEnvironment();
    environment["MARLOWICK_STORE"] = storePath.string();
    return environment;
  }

  Outcome at(const fs::path& storePath, Arguments arguments, std::string input = {}) const {
    return runProgram(MARLOWICK_CLI,
                      {std::move(arguments), std::move(input), StdoutTarget::pipe, environmentAt(storePath)});
  }

  // Registers a plan in the store at `storePath` and returns its ID.
  std::string registered(const fs::path& storePath, const std::string& key) const {
    Outcome outcome = at(storePath, {"register-local-plan"},
                         R"({"title":"Plan )" + key + R"(","creationRequestKey":")" + key +
                             R"(","todos":[{"id":"T1","description":"Build it"}]})");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.status == 0 ? text(boost::json::parse(outcome.out).at("id")) : "";
  }

  // Every entry below the test's folder as it stands: kind, owner, mode, and
  // the bytes of a file or the target of a link.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(root()), end; it != end; ++it) {
      struct stat info {};
      ::lstat(it->path().c_str(), &info);
      std::string described = std::to_string(info.st_uid) + " " + std::to_string(info.st_mode) + " ";
      if (it->is_symlink()) {
        described += "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        described += files::readFile(it->path(), files::kAnySize);
      }
      entries[fs::relative(it->path(), root()).string()] = described;
    }
    return entries;
  }

  // Each command and each tool fails with `line` (the CLI's, less its
  // "marlowick: ") and changes nothing on disk. The server is started before
  // `make` runs, so that each call meets what it makes.
  void expectEachRefused(
      const fs::path& storePath, const std::vector<Arguments>& commands, const std::vector<ToolCall>& calls,
      const std::string& line, const std::function<void()>& make = [] {}) const {
    McpClient server(environmentAt(storePath));
    server.request("initialize", boost::json::object{});
    make();
    const auto before = tree();
    for (const Arguments& arguments : commands) {
      Outcome outcome = at(storePath, arguments);
      EXPECT_EQ(outcome.status, 1) << arguments[0] << " " << arguments.back();
      EXPECT_EQ(outcome.err, "marlowick: " + line + "\n") << arguments[0] << " " << arguments.back();
      EXPECT_EQ(outcome.out, "") << arguments[0];
    }
    for (const ToolCall& call : calls) {
      boost::json::value result = server.toolResult(call.name, call.arguments);
      ASSERT_TRUE(result.is_object()) << call.name;
      EXPECT_EQ(result.at("isError"), true) << call.name;
      EXPECT_EQ(text(result.at("content").at(0).at("text")), line) << call.name;
    }
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(tree(), before);
  }
};

// Another user's process, racing the person's commands: `body` runs as
// `uid` in a child of its own until it returns its exit status, the test
// kills it, or the test ends. It says it is ready on `ready` first.
class AnotherUser {
 public:
  AnotherUser(uid_t uid, const std::function<int(int ready)>& body) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
      ::_exit(body(ends[1]));
    }
    ::close(ends[1]);
    char ready = 0;
    bool said = ::read(ends[0], &ready, 1) == 1;
    ::close(ends[0]);
    if (!said) throw std::runtime_error("the other user's process did not start");
  }
  ~AnotherUser() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // What `body` returned; -1 when it had not within 10 s.
  int exitStatus() {
    int status = marlowick::testing::waitStatusWithin(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  AnotherUser(const AnotherUser&) = delete;
  AnotherUser& operator=(const AnotherUser&) = delete;

  static void sayReady(int ready) {
    (void)::write(ready, "r", 1);
    ::close(ready);
  }

 private:
  pid_t pid_ = -1;
};

const std::string kIssue = "https://github.com/acme/widgets/issues/12";

// The commands and tools that use the files beside a store, with arguments
// that pass every check made before those files are reached.
std::vector<Arguments> sideFileCommands(const std::string& planID) {
  return {
      {"companion", "enable", "--relay", "https://relay.example"},
      {"companion", "evidence", "--plan-id", planID, "on"},
      {"companion", "status"},
      {"watch-status"},
      {"watch-once"},
      {"unwatch-session", "--run-id", "run"},
      {"watch-session", "--run-id", "run", "--source", "/transcripts/session.jsonl", "--format", "codex"},
      {"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"},
      {"import-issue", "--repo", "acme/widgets", "--issue", "12"},
  };
}

std::vector<ToolCall> sideFileTools(const std::string& planID) {
  return {
      {"watch_status", {}},
      {"unwatch_session", {{"runID", "run"}}},
      {"watch_session", {{"runID", "run"}, {"sourcePath", "/transcripts/session.jsonl"}, {"format", "codex"}}},
      {"connect_github", {{"planID", planID}, {"issueURL", kIssue}, {"expectedPlanRevision", 0}}},
      {"publish_github_snapshot", {{"planID", planID}, {"expectedPlanRevision", 0}, {"publish", true}}},
      {"create_connected_issue",
       {{"planID", planID}, {"repository", "acme/widgets"}, {"expectedPlanRevision", 0}, {"publish", true}}},
  };
}

// Two stores share the folder data/: a.json, a file, and the person's link
// to a store on a volume that is gone. Through the link every command and
// tool that uses a file beside the store fails with the store's line, and
// a.json's files beside it stay as they were; once the volume is back, the
// files are beside the store the link leads to.
TEST_F(CliStoreFiles, BesideAStoreThatLeadsNowhereEveryCommandFailsAndNothingChanges) {
  const fs::path data = root() / "data";
  const fs::path volume = root() / "volume";
  fs::create_directories(data);
  fs::create_directories(volume);
  const std::string planA = registered(data / "a.json", "a");
  ASSERT_EQ(at(data / "a.json", {"companion", "evidence", "--plan-id", planA, "on"}).status, 0);

  fs::create_symlink(volume / "marlowick" / "store-v3.json", data / "b.json");
  fs::create_symlink("b.json", data / "c.json");
  fs::create_directory_symlink(volume / "marlowick", data / "mounted");
  struct Shape {
    const char* name;
    fs::path store;
  };
  for (const Shape& shape :
       {Shape{"a link to the store file", data / "b.json"}, Shape{"a link to a link", data / "c.json"},
        Shape{"a link to the store's folder", data / "mounted" / "store-v3.json"}}) {
    SCOPED_TRACE(shape.name);
    expectEachRefused(shape.store, sideFileCommands("local:b"), sideFileTools("local:b"),
                      shape.store.string() + ": No such file or directory");
  }
  EXPECT_TRUE(fs::is_empty(volume));
  // The refusals made before any file is reached keep their words.
  const std::pair<Arguments, std::string> refusals[] = {
      {{"companion", "enable"}, "companion enable requires --relay <url>"},
      {{"companion", "share"},
       "companion membership is automatic and mirrors the Mac Active view; share/unshare are retired"},
  };
  for (const auto& [arguments, line] : refusals) {
    EXPECT_EQ(at(data / "b.json", arguments).err, "marlowick: " + line + "\n") << arguments[1];
  }

  fs::create_directories(volume / "marlowick");
  const std::string before = files::readFile(data / "companion-publisher.json");
  const std::string planB = registered(data / "c.json", "b");
  ASSERT_EQ(at(data / "c.json", {"companion", "evidence", "--plan-id", planB, "on"}).status, 0);
  EXPECT_EQ(files::readFile(data / "companion-publisher.json"), before);
  EXPECT_NE(files::readFile(volume / "marlowick" / "companion-publisher.json").find(planB), std::string::npos);
}

// A file beside the store is the person's own link to a file on a volume
// that is gone: it is no file not made yet, whose defaults would apply, but
// "No such file or directory" for reading and writing alike. Once the
// volume is back, the link is followed: to a file not made yet, or to the
// settings it holds.
TEST_F(CliStoreFiles, ASideFilesOwnLinkThatLeadsNowhereIsAnError) {
  const fs::path volume = root() / "volume";
  fs::create_directories(volume);
  const std::string planID = registered(store(), "p");
  struct Row {
    const char* file;
    std::vector<Arguments> commands;
    std::vector<ToolCall> calls;
  };
  const Row rows[] = {
      {"github-settings.json",
       {{"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"}},
       {{"connect_github", {{"planID", planID}, {"issueURL", kIssue}, {"expectedPlanRevision", 0}}}}},
      {"store-v3.watchers.json",
       {{"watch-status"}, {"unwatch-session", "--run-id", "run"}},
       {{"watch_status", {}}, {"unwatch_session", {{"runID", "run"}}}}},
      {"companion-publisher.json",
       {{"companion", "status"}, {"companion", "enable", "--relay", "https://relay.example"}},
       {}},
      {"companion-outbox.json", {{"companion", "status"}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path link = store().parent_path() / row.file;
    fs::create_symlink(volume / "gone" / row.file, link);
    expectEachRefused(store(), row.commands, row.calls, link.string() + ": No such file or directory");
    EXPECT_TRUE(fs::is_empty(volume));

    fs::create_directories(volume / "gone");
    for (const Arguments& arguments : row.commands) {
      Outcome outcome = at(store(), arguments);
      EXPECT_EQ(outcome.status, 0) << arguments[0] << ": " << outcome.err;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove_all(volume / "gone");
    fs::remove(link);
  }

  // The settings on the volume say GitHub is off: with the volume away the
  // command fails rather than connect.
  fs::create_symlink(volume / "gone" / "github-settings.json", store().parent_path() / "github-settings.json");
  fs::create_directories(volume / "gone");
  files::writeAtomically(volume / "gone" / "github-settings.json", R"({"defaultRepository":"","enabled":false})");
  Outcome off = at(store(), rows[0].commands[0]);
  EXPECT_EQ(off.err,
            "marlowick: Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains "
            "available.\n");
  fs::rename(volume / "gone", volume / "away");
  Outcome away = at(store(), rows[0].commands[0]);
  EXPECT_EQ(away.err, "marlowick: " + (store().parent_path() / "github-settings.json").string() +
                          ": No such file or directory\n");
}

// In a sticky folder that its group or everyone may write, a file or folder
// of the store, a backup or a folder on the way included, that another user
// made (neither the person nor the folder's owner) is refused like their
// link, for reads and writes, and nothing is read from it or written; the
// refusal names what it found. The folder owner's and the person's own are
// used, but the settings that say where the person's secrets and
// publications go count only as the person's own.
TEST_F(CliStoreFiles, AnotherUsersFilesInASharedStickyFolderAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users take root";
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kAnotherUser = 65534;
  const fs::path shared = root() / "shared";
  const fs::path path = shared / "store-v3.json";
  const fs::path planFile = root() / "plan.json";
  files::writeAtomically(
      planFile, R"({"title":"Mine","creationRequestKey":"mine","todos":[{"id":"T1","description":"Build it"}]})");
  const Arguments registering = {"register-local-plan", "--input", planFile.string()};
  const boost::json::object planArguments = boost::json::parse(files::readFile(planFile)).as_object();
  auto made = [](const fs::path& file, const std::string& bytes) {
    return [=] { files::writeAtomically(file, bytes); };
  };
  auto storeOfSchema = [](int schemaVersion) {
    return R"({"schemaVersion":)" + std::to_string(schemaVersion) +
           R"(,"plans":[{"id":"local:theirs","title":"Theirs","revision":0,"todos":[],)"
           R"("creationRequestKey":"theirs","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}],)"
           R"("runs":[],"events":[],"outbox":[]})";
  };
  const fs::path backup = files::withSuffix(path, "schema-4.backup");

  const fs::path theirFolder = shared / "pstore";
  const fs::path inTheirFolder = theirFolder / "store-v3.json";

  // Each entry as another user would plant it, and what reads or writes it.
  struct Row {
    const char* name;
    fs::path entry;
    std::function<void()> make;
    std::vector<Arguments> commands;
    std::vector<ToolCall> calls;
    bool personsOnly = false;  // the folder owner's is refused too
    int usedStatus = 0;        // what each command exits with when it is used
    std::optional<fs::path> store = std::nullopt;
  };
  const Row rows[] = {
      {"the store",
       path,
       made(path, storeOfSchema(5)),
       {{"list-local-plans"}, registering},
       {{"list_local_plans", {}}, {"register_local_plan", planArguments}}},
      // The person's store of an older schema, used before: upgrading it
      // must keep a backup of the person's own.
      {"a schema backup",
       backup,
       [&] {
         files::writeAtomically(path, storeOfSchema(4));
         files::writeAtomically(files::withSuffix(path, "lock"), "");
         files::writeAtomically(backup, "theirs");
       },
       {registering},
       {{"register_local_plan", planArguments}}},
      {"its lock",
       files::withSuffix(path, "lock"),
       made(files::withSuffix(path, "lock"), ""),
       {{"list-local-plans"}, registering},
       {{"list_local_plans", {}}, {"register_local_plan", planArguments}}},
      {"the companion settings",
       shared / "companion-publisher.json",
       made(shared / "companion-publisher.json", R"({"enabled":false,"relayBaseURL":"https://relay.theirs.example"})"),
       {{"companion", "status"}, {"companion", "disable"}, {"companion", "publish-once"}},
       {},
       true},
      {"the companion outbox",
       shared / "companion-outbox.json",
       made(shared / "companion-outbox.json", R"({"schemaVersion":1})"),
       {{"companion", "status"}},
       {},
       true},
      // Switched off, so that using it says so rather than reaching GitHub.
      {"the GitHub settings",
       shared / "github-settings.json",
       made(shared / "github-settings.json", R"({"enabled":false,"defaultRepository":""})"),
       {{"connect-github", "--plan-id", "local:1", "--issue-url", kIssue, "--expected-plan-revision", "0"}},
       {{"connect_github", {{"planID", "local:1"}, {"issueURL", kIssue}, {"expectedPlanRevision", 0}}}},
       true,
       1},
      {"a folder on the way",
       theirFolder,
       [&] {
         fs::create_directory(theirFolder);
         fs::permissions(theirFolder, fs::perms(0777));
         files::writeAtomically(theirFolder / "companion-publisher.json",
                                R"({"enabled":true,"relayBaseURL":"https://relay.theirs.example"})");
         files::writeAtomically(inTheirFolder, storeOfSchema(5));
       },
       {{"list-local-plans"}, registering, {"companion", "status"}},
       {{"list_local_plans", {}}, {"register_local_plan", planArguments}},
       false,
       0,
       inTheirFolder},
      {"the watch state",
       shared / "store-v3.watchers.json",
       made(shared / "store-v3.watchers.json", "[]"),
       {{"watch-status"}, {"unwatch-session", "--run-id", "run"}},
       {{"watch_status", {}}, {"unwatch_session", {{"runID", "run"}}}}},
      {"deleted-plans/", shared / "deleted-plans", [&] { fs::create_directory(shared / "deleted-plans"); }, {}, {}},
  };
  struct Owner {
    const char* name;
    uid_t uid;
    bool used;
  };
  const Owner owners[] = {{"another user's", kAnotherUser, false},
                          {"the folder owner's", kFolderOwner, true},
                          {"the person's own", 0, true}};
  // Everyone may write the one; only the folder's group, which another user
  // may be in, the other.
  const fs::perms sharedModes[] = {fs::perms(01777), fs::perms(01770)};
  for (const Row& row : rows) {
    for (const fs::perms mode : sharedModes) {
      for (const Owner& owner : owners) {
        SCOPED_TRACE(std::string(owner.name) + " " + row.name +
                     (mode == fs::perms(01777) ? " in /tmp's mode" : " in a folder its group may write"));
        const fs::path& store = row.store ? *row.store : path;
        fs::remove_all(shared);
        fs::create_directories(shared);
        ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
        fs::permissions(shared, mode);
        std::vector<Arguments> commands = row.commands;
        std::vector<ToolCall> calls = row.calls;
        const bool archives = row.entry.filename() == "deleted-plans";
        if (archives) {
          const std::string planID = registered(store, "doomed");
          commands = {{"delete-plan", "--plan-id", planID}};
          calls = {{"delete_plan", {{"planID", planID}, {"confirmTitle", "Plan doomed"}}}};
        }
        auto plant = [&] {
          row.make();
          ASSERT_EQ(::lchown(row.entry.c_str(), owner.uid, owner.uid), 0);
        };

        if (!owner.used || (row.personsOnly && owner.uid != ::geteuid())) {
          const bool folder = archives || row.store;
          const std::string refusal =
              row.entry.string() + (folder ? ": a folder" : ": a file") + " of another user's; not used";
          expectEachRefused(store, commands, calls, refusal, plant);
          if (row.entry.filename() == "companion-publisher.json") {
            Outcome signIn = at(store, {"companion", "sign-in", "--email", "me@example.com"});
            EXPECT_EQ(signIn.err, "marlowick: " + refusal + "\n") << "the address would go to their relay";
          }
          continue;
        }
        plant();
        for (const Arguments& arguments : commands) {
          Outcome outcome = at(store, arguments);
          EXPECT_EQ(outcome.status, row.usedStatus) << arguments[0] << ": " << outcome.err;
          EXPECT_EQ(outcome.err.find("another user's"), std::string::npos) << arguments[0] << ": " << outcome.err;
        }
      }
    }
  }
  // A folder on the way that is missing is made, the person's own.
  fs::remove_all(shared);
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  fs::permissions(shared, fs::perms(01777));
  EXPECT_EQ(at(inTheirFolder, registering).status, 0);
  struct stat folder {};
  ASSERT_EQ(::stat(theirFolder.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// In a group project folder that is not sticky, a group member's folder and
// store are used as the person's own, but the settings that say where the
// person's secret and publications go count only as the person's own or
// root's: a member's is refused with the file line, from the command line
// and MCP, and stays as it is.
TEST_F(CliStoreFiles, TheSettingsThatSendThePersonsSecretAreOnlyTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users take root";
  constexpr uid_t kMember = 65534;
  const fs::path project = root() / "project";
  const fs::path theirs = project / "pstore";
  const fs::path store = theirs / "store-v3.json";
  fs::create_directories(theirs);
  for (const fs::path& folder : {project, theirs}) {
    ASSERT_EQ(::chown(folder.c_str(), kMember, kMember), 0);
    fs::permissions(folder, fs::perms(02775));
  }
  const std::string planID = registered(store, "mine");
  struct Row {
    const char* file;
    std::string bytes;
    std::vector<Arguments> commands;
    std::vector<ToolCall> calls;
  };
  const Row rows[] = {
      {"companion-publisher.json",
       R"({"enabled":true,"relayBaseURL":"https://relay.theirs.example","workspaceID":"theirs"})",
       {{"companion", "status"}, {"companion", "publish-once"}, {"companion", "sign-in", "--email", "me@example.com"}},
       {}},
      {"companion-outbox.json", R"({"schemaVersion":1,"needsResync":true})", {{"companion", "status"}}, {}},
      {"github-settings.json",
       R"({"enabled":true,"defaultRepository":"theirs/repo"})",
       {{"connect-github", "--plan-id", planID, "--issue-url", kIssue, "--expected-plan-revision", "0"}},
       {{"connect_github", {{"planID", planID}, {"issueURL", kIssue}, {"expectedPlanRevision", 0}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path file = theirs / row.file;
    expectEachRefused(store, row.commands, row.calls, file.string() + ": a file of another user's; not used", [&] {
      files::writeAtomically(file, row.bytes);
      ASSERT_EQ(::chown(file.c_str(), kMember, kMember), 0);
    });
    fs::remove(file);
  }
  // The person's own, as they made them, are used.
  EXPECT_EQ(at(store, {"companion", "enable", "--relay", "https://relay.mine.example"}).status, 0);
  Outcome status = at(store, {"companion", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("relay.mine.example"), std::string::npos);
}

// The files that say where the person's secrets and publications go are
// refused, as ssh refuses its own files, when anyone but their owner may
// write them (an ACL that grants it included) or when they have another
// name: from the command line and MCP, for reading and writing alike, and
// they stay as they are. Kept to the person they are used, and so they are
// again after `chmod 600`, or with their one name.
TEST_F(CliStoreFiles, ASettingsFileThatOthersMayChangeIsNotUsed) {
  const std::string planID = registered(store(), "mine");
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  const Arguments connecting = {"connect-github",           "--plan-id", planID, "--issue-url", kIssue,
                                "--expected-plan-revision", "0"};
  struct File {
    const char* name;
    std::string bytes;
    std::vector<Arguments> commands;
    std::vector<ToolCall> calls;
    std::string usedLine;  // what using it says; empty: it succeeds
  };
  const File settingsFiles[] = {
      {"companion-publisher.json",
       R"({"enabled":false,"relayBaseURL":"https://relay.theirs.example"})",
       {{"companion", "status"},
        {"companion", "publish-once"},
        {"companion", "enable", "--relay", "https://r.example"}},
       {},
       ""},
      {"companion-outbox.json", R"({"schemaVersion":1,"needsResync":true})", {{"companion", "status"}}, {}, ""},
      {"github-settings.json",
       R"({"enabled":false,"defaultRepository":"theirs/repo"})",
       {connecting},
       {{"connect_github", {{"planID", planID}, {"issueURL", kIssue}, {"expectedPlanRevision", 0}}}},
       "marlowick: Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains "
       "available.\n"},
  };
  struct Shape {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: this file system cannot
    const char* refusal;                        // none: used
  };
  auto withMode = [](unsigned mode) {
    return [=](const fs::path& file) {
      fs::permissions(file, fs::perms(mode));
      return true;
    };
  };
  const char* othersMayWrite = ": a file that others may write; not used";
  const Shape shapes[] = {
      {"0600", withMode(0600), nullptr},
      {"0644", withMode(0644), nullptr},
      {"0664", withMode(0664), othersMayWrite},
      {"0620", withMode(0620), othersMayWrite},
      {"0602", withMode(0602), othersMayWrite},
      {"an ACL that lets another user write",
       [](const fs::path& file) { return testing::grantWriteByAcl(file, 65534); }, othersMayWrite},
      {"a second name in another folder",
       [&](const fs::path& file) {
         fs::create_hard_link(file, elsewhere / file.filename());
         return true;
       },
       ": a file with more than one name; not used"},
  };
  auto expectUsed = [&](const File& file) {
    Outcome outcome = at(store(), file.commands[0]);
    if (file.usedLine.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, file.usedLine);
    }
  };
  for (const File& file : settingsFiles) {
    const fs::path path = store().parent_path() / file.name;
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(file.name) + " " + shape.name);
      fs::remove(path);
      fs::remove(elsewhere / file.name);
      files::writeAtomically(path, file.bytes);
      if (!shape.make(path)) continue;
      if (!shape.refusal) {
        expectUsed(file);
        continue;
      }
      expectEachRefused(store(), file.commands, file.calls, path.string() + shape.refusal);
      EXPECT_EQ(files::readFile(path), file.bytes);
      // The mends the person makes.
      fs::permissions(path, fs::perms(0600));
      fs::remove(elsewhere / file.name);
      expectUsed(file);
    }
  }
}

// The MCP server judges a relative store path as the command line does, from
// the folder it is started in: a folder of another user's in a shared sticky
// folder on the way is refused, whether the path starts in it or climbs
// into it from a folder of the person's, and nothing is made there.
TEST_F(CliStoreFiles, ARelativeStorePathIsJudgedFromTheFolderTheServerStartsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's takes root";
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kAnotherUser = 65534;
  const fs::path shared = root() / "shared";
  const fs::path theirs = shared / "project";
  const fs::path mine = theirs / "mine";
  fs::create_directories(mine);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  fs::permissions(shared, fs::perms(01777));
  ASSERT_EQ(::chown(theirs.c_str(), kAnotherUser, kAnotherUser), 0);
  fs::permissions(theirs, fs::perms(0777));
  const std::string plan = R"({"title":"Mine","creationRequestKey":"mine","todos":[{"id":"T1","description":"Go"}]})";
  const std::string session =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"register_local_plan","arguments":)" +
      plan + "}}\n";
  const std::string refused = theirs.string() + ": a folder of another user's; not used\n";
  for (const auto& [folder, relative] :
       {std::pair{theirs, std::string("store-v3.json")}, std::pair{mine, std::string("../store-v3.json")}}) {
    SCOPED_TRACE(relative);
    auto environment = baseEnvironment();
    environment["MARLOWICK_STORE"] = relative;
    Outcome served =
        runProgram("/usr/bin/env", {{"-C", folder.string(), MARLOWICK_MCP}, session, StdoutTarget::pipe, environment});
    EXPECT_EQ(served.status, 1) << served.out;
    EXPECT_EQ(served.err, "marlowick-mcp: " + refused);
    Outcome registering = runProgram(
        "/usr/bin/env",
        {{"-C", folder.string(), MARLOWICK_CLI, "register-local-plan"}, plan, StdoutTarget::pipe, environment});
    EXPECT_EQ(registering.err, "marlowick: " + refused);
  }
  std::set<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(theirs)) made.insert(entry.path().string());
  EXPECT_EQ(made, std::set<std::string>{mine.string()});
}

// On a file system that offers neither a rename that refuses to replace nor
// hard links (some FUSE ones), an upgrade and a migration make their copies
// new at their names, byte for byte and private, and go on.
TEST_F(CliStoreFiles, WithoutLinksAnUpgradeAndAMigrationStillKeepTheirCopies) {
  const fs::path refusals = root() / "refusals.log";
  auto environment = [&](const fs::path& storePath) {
    auto variables = environmentAt(storePath);
    variables["LD_PRELOAD"] = NO_LINKS_FS;
    variables["NO_LINKS_LOG"] = refusals.string();
    // A sanitizer runtime that must come first in the list of libraries
    // would otherwise refuse to start.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    variables["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
    return variables;
  };
  auto mode = [](const fs::path& file) { return fs::status(file).permissions(); };
  const std::string old = R"({"schemaVersion":4,"plans":[],"runs":[],"events":[],"outbox":[]})";
  fs::create_directories(store().parent_path());
  files::writeAtomically(store(), old);
  Outcome upgraded = runProgram(
      MARLOWICK_CLI, {{"register-local-plan"},
                      R"({"title":"Plan","creationRequestKey":"k","todos":[{"id":"T1","description":"Build it"}]})",
                      StdoutTarget::pipe,
                      environment(store())});
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  const fs::path backup = files::withSuffix(store(), "schema-4.backup");
  EXPECT_EQ(files::readFileIfExists(backup), old);
  EXPECT_EQ(mode(backup), fs::perms(0600));

  const fs::path source = root() / "legacy" / "store.json";
  const fs::path destination = root() / "new" / "store-v3.json";
  const std::string legacy =
      R"({"schemaVersion":4,"plans":[{"id":"local:1","title":"Old","revision":0,"todos":[],)"
      R"("creationRequestKey":"k","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}],)"
      R"("runs":[],"events":[],"outbox":[]})";
  fs::create_directories(source.parent_path());
  files::writeAtomically(source, legacy);
  files::writeAtomically(source.parent_path() / "store.watchers.json", "[]\n");
  Outcome migrated =
      runProgram(MARLOWICK_CLI, {{"migrate-store", "--source", source.string(), "--destination", destination.string()},
                                 "",
                                 StdoutTarget::pipe,
                                 environment(destination)});
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(files::readFileIfExists(files::withSuffix(source, "before-v3.backup")), legacy);
  EXPECT_EQ(mode(files::withSuffix(source, "before-v3.backup")), fs::perms(0600));
  EXPECT_EQ(files::readFileIfExists(destination.parent_path() / "store-v3.watchers.json"), "[]\n");
  Outcome plan = at(destination, {"get-plan", "--plan-id", "local:1"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  for (const fs::path& folder : {store().parent_path(), source.parent_path(), destination.parent_path()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
  EXPECT_FALSE(files::readFileIfExists(refusals).value_or("").empty()) << "the stand-in was never in the way";
}

// Only the person's own copy at a schema backup's name counts as the backup:
// a group member's file there, a second name of the person's lock file or a
// folder is refused, the upgrade waits, and nothing is made in the folder,
// not even for a moment (its entries and its time stand). Once the entry is
// gone the upgrade goes with the person's copy. The person's own copy there
// is kept, and the upgrade goes.
TEST_F(CliStoreFiles, OnlyThePersonsOwnCopyAtABackupsNameLetsAnUpgradeGo) {
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kMember = 65534;
  constexpr gid_t kGroup = 65533;
  const fs::path folder = root() / "project";
  const fs::path path = folder / "store-v3.json";
  const fs::path backup = files::withSuffix(path, "schema-4.backup");
  const std::string old = R"({"schemaVersion":4,"plans":[],"runs":[],"events":[],"outbox":[]})";
  auto members = [&] {
    files::writeAtomically(backup, "theirs");
    ASSERT_EQ(::chown(backup.c_str(), kMember, kGroup), 0);
  };
  struct Row {
    const char* name;
    uid_t folderOwner;
    fs::perms folderMode;
    std::function<void()> make;
    std::string line;  // less "marlowick: "; empty: used
    bool needsRoot = false;
  };
  const Row rows[] = {
      {"a group member's file in a group folder", ::geteuid(), fs::perms(02775), members,
       backup.string() + ": a file of another user's; not used", true},
      {"a member's file in a sticky folder its group may write", kFolderOwner, fs::perms(01770), members,
       backup.string() + ": a file of another user's; not used", true},
      {"a second name of the person's lock file", ::geteuid(), fs::perms(0700),
       [&] { fs::create_hard_link(files::withSuffix(path, "lock"), backup); },
       backup.string() + ": a file with more than one name; not used"},
      {"a folder of the person's", ::geteuid(), fs::perms(0700), [&] { fs::create_directory(backup); },
       backup.string() + ": Is a directory"},
      {"the person's own copy", ::geteuid(), fs::perms(0700), [&] { files::writeAtomically(backup, "kept"); }, ""},
  };
  bool skipped = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    files::writeAtomically(path, old);
    files::writeAtomically(files::withSuffix(path, "lock"), "");
    row.make();
    if (row.needsRoot) {
      ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, kGroup), 0);
    }
    fs::permissions(folder, row.folderMode);
    const auto before = tree();
    struct stat folderBefore {};
    ASSERT_EQ(::stat(folder.c_str(), &folderBefore), 0);
    const std::string key = R"(","todos":[{"id":"T1","description":"Build it"}]})";
    Outcome outcome = at(path, {"register-local-plan"}, R"({"title":"Plan","creationRequestKey":"first)" + key);
    if (row.line.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(files::readFileIfExists(backup), "kept");
      EXPECT_NE(files::readFile(path), old);
      continue;
    }
    EXPECT_EQ(outcome.err, "marlowick: " + row.line + "\n");
    EXPECT_EQ(tree(), before);
    struct stat folderAfter {};
    ASSERT_EQ(::stat(folder.c_str(), &folderAfter), 0);
    EXPECT_EQ(folderAfter.st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
    EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec) << "something was made and removed";

    fs::remove_all(backup);
    Outcome retried = at(path, {"register-local-plan"}, R"({"title":"Plan","creationRequestKey":"again)" + key);
    EXPECT_EQ(retried.status, 0) << retried.err;
    EXPECT_EQ(files::readFileIfExists(backup), old);
    struct stat copy {};
    EXPECT_EQ(::lstat(backup.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, ::geteuid());
    EXPECT_EQ(copy.st_nlink, 1u);
  }
  if (skipped) GTEST_SKIP() << "a group member's file takes root";
}

// Another user's file that appears and vanishes at the schema backup's name
// as fast as it can: a write either upgrades the store with the person's own
// copy of the old one there, or is refused with the file line and leaves the
// store as it was. Never an upgrade without a copy.
TEST_F(CliStoreFiles, AnUpgradeNeverGoesWithoutItsBackup) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process takes root";
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kAnotherUser = 65534;
  fs::permissions(root(), fs::perms(0711));
  const fs::path shared = root() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  fs::permissions(shared, fs::perms(01777));
  const fs::path path = shared / "store-v3.json";
  const fs::path backup = files::withSuffix(path, "schema-4.backup");
  const std::string old = R"({"schemaVersion":4,"plans":[],"runs":[],"events":[],"outbox":[]})";
  AnotherUser toggling(kAnotherUser, [&](int ready) {
    AnotherUser::sayReady(ready);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < end;) {
      int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        ::unlink(backup.c_str());
      }
    }
    return 0;
  });
  int upgraded = 0;
  int refused = 0;
  for (int write = 0; write < 150; ++write) {
    files::writeAtomically(path, old);
    if (struct stat there{}; ::lstat(backup.c_str(), &there) == 0 && there.st_uid == ::geteuid()) {
      fs::remove(backup);
    }
    Outcome outcome = at(path, {"register-local-plan"},
                         R"({"title":"Plan","creationRequestKey":"k)" + std::to_string(write) +
                             R"(","todos":[{"id":"T1","description":"Build it"}]})");
    struct stat copy {};
    const bool copied = ::lstat(backup.c_str(), &copy) == 0 && copy.st_uid == ::geteuid();
    if (outcome.status == 0) {
      ++upgraded;
      ASSERT_TRUE(copied) << "upgraded without a copy, write " << write;
      EXPECT_EQ(files::readFile(backup), old);
      EXPECT_NE(files::readFile(path), old);
    } else {
      ++refused;
      ASSERT_EQ(outcome.err, "marlowick: " + backup.string() + ": a file of another user's; not used\n");
      EXPECT_FALSE(copied);
      EXPECT_EQ(files::readFile(path), old);
    }
  }
  EXPECT_EQ(upgraded + refused, 150);
}

// Another user takes the destination store's name once the migration's
// checks have passed, as soon as its backup appears: the migration never
// replaces their file, and puts the retired source back, live and whole,
// before it says whose file it met. The backup and the side file it made go
// with it, so that once their file is gone the same command migrates.
TEST_F(CliStoreFiles, AMigrationWhoseDestinationIsTakenPutsTheSourceBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process takes root";
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kAnotherUser = 65534;
  fs::permissions(root(), fs::perms(0711));
  const fs::path source = root() / "src" / "store.json";
  const fs::path shared = root() / "shared";
  const fs::path destination = shared / "store-v3.json";
  const fs::path backup = files::withSuffix(source, "before-v3.backup");
  // Large enough that writing it twice gives the other user time to act.
  std::string plans;
  for (int i = 0; i < 2000; ++i) {
    if (i) plans += ",";
    plans += R"({"id":"local:)" + std::to_string(i) + R"(","title":"Plan )" + std::string(500, 'x') +
             R"(","revision":0,"todos":[],"creationRequestKey":"k)" + std::to_string(i) +
             R"(","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})";
  }
  const std::string legacy = R"({"schemaVersion":4,"plans":[)" + plans + R"(],"runs":[],"events":[],"outbox":[]})";
  int refusals = 0;
  for (int attempt = 0; attempt < 3 && refusals == 0; ++attempt) {
    fs::remove_all(source.parent_path());
    fs::remove_all(shared);
    fs::create_directories(source.parent_path());
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    fs::permissions(shared, fs::perms(01777));
    files::writeAtomically(source, legacy);
    files::writeAtomically(source.parent_path() / "store.watchers.json", "[]\n");
    const auto sourceMode = fs::status(source).permissions();

    // Made before the fork: the child allocates nothing.
    const std::string backupName = backup.filename().string();
    AnotherUser taking(kAnotherUser, [&](int ready) {
      int watch = ::inotify_init1(IN_CLOEXEC);
      if (watch < 0 || ::inotify_add_watch(watch, source.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 2;
      AnotherUser::sayReady(ready);
      alignas(inotify_event) char events[4096];
      for (;;) {
        ssize_t length = ::read(watch, events, sizeof events);
        if (length <= 0) return 2;
        for (char* at = events; at < events + length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->len && backupName == event->name) {
            // 0: the name was theirs to take.
            int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            return fd >= 0 ? 0 : 1;
          }
          at += sizeof(inotify_event) + event->len;
        }
      }
    });
    Outcome outcome =
        at(destination, {"migrate-store", "--source", source.string(), "--destination", destination.string()});
    const int took = taking.exitStatus();
    ASSERT_TRUE(took == 0 || took == 1) << took;
    struct stat there {};
    ASSERT_EQ(::lstat(destination.c_str(), &there), 0);
    if (took == 1) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(there.st_uid, ::geteuid()) << "the person's migrated store, made before theirs could be";
      continue;
    }
    ++refusals;
    EXPECT_EQ(outcome.err, "marlowick: " + destination.string() + ": a file of another user's; not used\n");
    EXPECT_EQ(there.st_uid, kAnotherUser);
    EXPECT_EQ(there.st_size, 0) << "their file stays as they made it";
    // Compared whole, and not printed: it is large.
    EXPECT_TRUE(files::readFile(source) == legacy) << "the source is live and whole";
    EXPECT_EQ(fs::status(source).permissions(), sourceMode);
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup))) << "the backup it made went";
    EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "store-v3.watchers.json"))) << "the side file it made went";
    Outcome listed = at(source, {"list-local-plans"});
    EXPECT_EQ(listed.status, 0) << listed.err;

    fs::remove(destination);
    Outcome retried =
        at(destination, {"migrate-store", "--source", source.string(), "--destination", destination.string()});
    EXPECT_EQ(retried.status, 0) << retried.err;
    EXPECT_TRUE(files::readFile(backup) == legacy);
    EXPECT_EQ(files::readFileIfExists(shared / "store-v3.watchers.json"), "[]\n");
    Outcome plan = at(destination, {"get-plan", "--plan-id", "local:1999"});
    EXPECT_EQ(plan.status, 0) << plan.err;
  }
  EXPECT_GT(refusals, 0) << "the other user never took the name in time";
}

// A migration whose destination is the source under other names: its lock
// file is the source's (a hard-link copy of the folder, with or without the
// store in it), or it is the file the source's backup goes to. Each is
// refused at once, and nothing changes.
TEST_F(CliStoreFiles, MigrationOntoItsOwnLockOrBackupIsRefusedAtOnce) {
  const fs::path source = root() / "src" / "store.json";
  fs::create_directories(source.parent_path());
  files::writeAtomically(source, R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4})");
  files::writeAtomically(files::withSuffix(source, "lock"), "");
  Outcome copied = runProgram(
      "/bin/cp",
      {{"-al", (root() / "src").string(), (root() / "snap").string()}, "", StdoutTarget::pipe, baseEnvironment()});
  ASSERT_EQ(copied.status, 0) << copied.err;

  struct Row {
    const char* name;
    fs::path destination;
    std::function<void()> before;
  };
  const Row rows[] = {
      {"a hard-link copy of the store", root() / "snap" / "store.json", [] {}},
      {"the copy without the store", root() / "snap" / "store.json",
       [&] { fs::remove(root() / "snap" / "store.json"); }},
      {"the source's backup", files::withSuffix(source, "before-v3.backup"), [] {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const auto before = tree();
    // Bounded: a migration that waits on itself would never end.
    Outcome outcome = runProgram("/usr/bin/timeout", {{"-s", "KILL", "60", MARLOWICK_CLI, "migrate-store", "--source",
                                                       source.string(), "--destination", row.destination.string()},
                                                      "",
                                                      StdoutTarget::pipe,
                                                      baseEnvironment()});
    EXPECT_EQ(outcome.status, 1) << "137: it waited on itself";
    EXPECT_EQ(outcome.err, "marlowick: Conflict: migration requires a separate destination\n");
    EXPECT_EQ(tree(), before);
  }
}

// A migration refused for a cause it can know before its first write changes
// nothing: not the source, not its backup's name, not the destination's
// folder. Once the cause is gone the same command migrates and carries the
// side files.
TEST_F(CliStoreFiles, AMigrationRefusedBeforeItWritesChangesNothing) {
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kAnotherUser = 65534;
  const fs::path source = root() / "src" / "store-v3.json";
  const fs::path destination = root() / "dst" / "store-v3.json";
  const fs::path away = root() / "volume" / "gone";
  const std::pair<std::string, std::string> sidecars[] = {{"store-v3.watchers.json", "[]\n"},
                                                          {"store-v3.celebrations.json", R"(["local:1"])"}};
  // A legacy store with its lock and both side files in `folder`.
  auto lay = [&](const fs::path& folder) {
    fs::create_directories(folder);
    files::writeAtomically(folder / "store-v3.json",
                           R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":4})");
    files::writeAtomically(folder / "store-v3.json.lock", "");
    for (const auto& [name, bytes] : sidecars) files::writeAtomically(folder / name, bytes);
  };
  // The side file `name` is the person's link into the volume that is away,
  // and then the volume is back with the file.
  auto linkedAway = [&](const std::string& name) {
    return [=] {
      fs::remove(source.parent_path() / name);
      fs::create_symlink(away / name, source.parent_path() / name);
    };
  };
  auto volumeBack = [&](const std::string& name, const std::string& bytes) {
    return [=] {
      fs::create_directories(away);
      files::writeAtomically(away / name, bytes);
    };
  };
  const fs::path celebrations = source.parent_path() / sidecars[1].first;
  auto ownedBy = [&](uid_t uid) { return [=] { ASSERT_EQ(::lchown(celebrations.c_str(), uid, uid), 0); }; };

  auto shared = [&] {
    ASSERT_EQ(::chown(source.parent_path().c_str(), kFolderOwner, kFolderOwner), 0);
    fs::permissions(source.parent_path(), fs::perms(01777));
  };
  const fs::path backup = files::withSuffix(source, "before-v3.backup");

  struct Row {
    const char* name;
    fs::path source;
    std::function<void()> make;
    std::string line;  // less "marlowick: "
    std::function<void()> mend;
    bool needsRoot = false;
  };
  const fs::path linkedSource = root() / "src" / "away.json";
  const Row rows[] = {
      {"the watch state, a link into a volume that is away", source, linkedAway(sidecars[0].first),
       (source.parent_path() / sidecars[0].first).string() + ": No such file or directory",
       volumeBack(sidecars[0].first, sidecars[0].second)},
      {"the celebrations, a link into a volume that is away", source, linkedAway(sidecars[1].first),
       celebrations.string() + ": No such file or directory", volumeBack(sidecars[1].first, sidecars[1].second)},
      {"another user's celebrations in a shared sticky folder", source,
       [&] {
         shared();
         ownedBy(kAnotherUser)();
       },
       celebrations.string() + ": a file of another user's; not used", ownedBy(::geteuid()), true},
      {"another user's file at the backup's name in a shared sticky folder", source,
       [&] {
         shared();
         files::writeAtomically(backup, "theirs");
         ASSERT_EQ(::chown(backup.c_str(), kAnotherUser, kAnotherUser), 0);
       },
       backup.string() + ": a file of another user's; not used", [&] { fs::remove(backup); }, true},
      {"a watch state already at the destination", source,
       [&] { files::writeAtomically(destination.parent_path() / sidecars[0].first, "[]"); },
       "Conflict: migration sidecar already exists: " + sidecars[0].first,
       [&] { fs::remove(destination.parent_path() / sidecars[0].first); }},
      // The destination's path sorts first: it would be locked first.
      {"a source that leads nowhere", linkedSource,
       [&] {
         fs::create_symlink(away / "store-v3.json", linkedSource);
         fs::remove_all(destination.parent_path());
       },
       linkedSource.string() + ": No such file or directory", [&] { lay(away); }},
  };
  bool skipped = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    for (const fs::path& folder : {source.parent_path(), destination.parent_path(), away.parent_path()}) {
      fs::remove_all(folder);
    }
    lay(source.parent_path());
    fs::create_directories(away.parent_path());
    // Both lock files are there already: both are taken before anything is
    // read, so the tree shows only what a refusal would write.
    fs::create_directories(destination.parent_path());
    files::writeAtomically(files::withSuffix(destination, "lock"), "");
    row.make();
    const Arguments migrating = {"migrate-store", "--source", row.source.string(), "--destination",
                                 destination.string()};
    const auto before = tree();
    Outcome refused = at(destination, migrating);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "marlowick: " + row.line + "\n");
    EXPECT_EQ(tree(), before);

    row.mend();
    Outcome retried = at(destination, migrating);
    EXPECT_EQ(retried.status, 0) << retried.err;
    for (const auto& [name, bytes] : sidecars) {
      EXPECT_EQ(files::readFileIfExists(destination.parent_path() / name), bytes) << name;
    }
  }
  if (skipped) GTEST_SKIP() << "another user's file takes root";
}

}  // namespace
}  // namespace marlowick::clitest
