// The files the store's side keeps beside the store, each under conditions
// another local user or an odd setup can make: a planted link at the
// temporary's name, the person's own link, a FIFO, a lax umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/sessions/SessionWatcher.h"
#include "core/store/GitHubPreferences.h"
#include "core/views/CompletionCelebrations.h"
#include "support/BytesRead.h"
#include "support/ProcessWaits.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

// One writer of one state file: where the file is for a store, and a write
// and a read of it through the system's own code.
struct Writer {
  std::string name;
  std::function<fs::path(const fs::path& store)> file;
  std::function<void(const fs::path& store)> write;
  std::function<void(const fs::path& store)> read;
};

std::vector<Writer> writers() {
  return {
      {"store", [](const fs::path& store) { return store; },
       [](const fs::path& store) {
         QuorinStore(store).registerLocal(
             {.title = "Plan", .todos = {todoInput("T1")}, .creationRequestKey = crypto::newUUID()});
       },
       [](const fs::path& store) { QuorinStore(store).read(); }},
      {"session-watch state", [](const fs::path& store) { return SessionWatcher::defaultStateURL(store); },
       [](const fs::path& store) {
         QuorinStore quorin(store);
         SessionWatcher(quorin).unlink("run");  // always rewrites
       },
       [](const fs::path& store) {
         QuorinStore quorin(store);
         SessionWatcher(quorin).unlink("run");
       }},
      {"celebration sidecar", [](const fs::path& store) { return CompletionCelebrations::sidecarFile(store); },
       [](const fs::path& store) { CompletionCelebrations().save(store); },
       [](const fs::path& store) { CompletionCelebrations::load(store); }},
      {"GitHub settings", [](const fs::path& store) { return GitHubPreferences::url(store); },
       [](const fs::path& store) { GitHubPreferences().save(store); },
       [](const fs::path& store) { GitHubPreferences::read(store); }},
  };
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StateFiles : public StoreFixture {
 protected:
  void SetUp() override { fs::create_directories(storeFolder()); }
};

TEST_F(StateFiles, APlantedTemporaryNameIsNeverWrittenThrough) {
  writeFile(root_ / "victim", "precious");
  for (const Writer& w : writers()) {
    fs::path file = w.file(storePath());
    // The guessable names beside the file: the fixed temporary, and the
    // file's own name as a draft.
    for (const fs::path& planted :
         {files::withSuffix(file, "tmp"), file.parent_path() / ("." + file.filename().string() + ".tmp")}) {
      fs::create_symlink(root_ / "victim", planted);
    }
    w.write(storePath());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << w.name;
    EXPECT_NO_THROW(w.read(storePath())) << w.name;
    fs::remove(files::withSuffix(file, "tmp"));
    fs::remove(file.parent_path() / ("." + file.filename().string() + ".tmp"));
  }
  EXPECT_EQ(files::readFile(root_ / "victim"), "precious");
}

TEST_F(StateFiles, NewFilesArePrivateAndExistingOnesKeepTheirMode) {
  mode_t previousMask = ::umask(0);
  for (const Writer& w : writers()) w.write(storePath());
  for (const Writer& w : writers()) {
    EXPECT_EQ(modeOf(w.file(storePath())), 0600u) << w.name;
    fs::permissions(w.file(storePath()), fs::perms(0640));
  }
  for (const Writer& w : writers()) w.write(storePath());
  ::umask(previousMask);
  for (const Writer& w : writers()) EXPECT_EQ(modeOf(w.file(storePath())), 0640u) << w.name;

  // Archives are new files too.
  QuorinStore store(storePath());
  DeletedPlanSummary deleted = store.deletePlan(store.read().plans[0].id, false, timestamp::now());
  EXPECT_EQ(modeOf(deleted.archivePath), 0600u);
}

TEST_F(StateFiles, TheUsersOwnLinkIsWrittenThroughAndStays) {
  fs::create_directories(root_ / "dotfiles");
  // The store's own link last: through it the other files sit beside its target.
  std::vector<Writer> storeLast = writers();
  std::rotate(storeLast.begin(), storeLast.begin() + 1, storeLast.end());
  for (const Writer& w : storeLast) {
    fs::path file = w.file(storePath());
    fs::path real = root_ / "dotfiles" / file.filename();
    fs::create_symlink(real, file);
    w.write(storePath());
    EXPECT_TRUE(fs::is_symlink(file)) << w.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << w.name;
    EXPECT_NO_THROW(w.read(storePath())) << w.name;
  }
  EXPECT_FALSE(QuorinStore(storePath()).read().plans.empty());
}

// A FIFO at any of the paths: the read or write refuses it at once with a
// clear error. Each attempt runs in a child process that fails the test when
// it is still running after 10 s.
TEST_F(StateFiles, AFifoIsRefusedAndNothingWaits) {
  for (const Writer& w : writers()) {
    fs::path file = w.file(storePath());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << w.name;
    for (const auto& [what, operation] : {std::pair{"read", w.read}, std::pair{"write", w.write}}) {
      int status = testing::exitWithin10s([&, operation = operation] {
        try {
          operation(storePath());
        } catch (const std::exception& error) {
          return std::string(error.what()) == file.string() + ": Not a regular file" ? 0 : 2;
        }
        return 3;
      });
      EXPECT_EQ(status, 0) << w.name << " " << what;
    }
    EXPECT_TRUE(fs::is_fifo(file)) << w.name;
    fs::remove(file);
  }
}

// A store named through a link of the person's: whichever name a process
// uses, every file of the store is found beside the file the link names.
TEST_F(StateFiles, EveryNameOfOneStoreSeesOneState) {
  fs::path link = root_ / "elsewhere" / "store-v3.json";
  fs::create_directories(link.parent_path());
  // Relative, and dangling until the first write through it.
  fs::create_symlink(fs::path("..") / "store" / "store-v3.json", link);
  for (const Writer& w : writers()) {
    EXPECT_EQ(fs::weakly_canonical(files::resolvedPath(w.file(link))), fs::weakly_canonical(w.file(storePath())))
        << w.name;
    w.write(link);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.file(storePath())))) << w.name;
  }
  GitHubPreferences{.enabled = false, .defaultRepository = ""}.save(link);
  EXPECT_FALSE(GitHubPreferences::read(storePath()).enabled);

  // An old store's backup, and a deleted plan's archive.
  boost::json::value old = json::parse(files::readFile(storePath()));
  old.as_object()["schemaVersion"] = 4;
  files::writeAtomically(storePath(), boost::json::serialize(old));
  QuorinStore linked(link);
  DeletedPlanSummary deleted = linked.deletePlan(linked.read().plans[0].id, false, timestamp::now());
  EXPECT_EQ(fs::path(deleted.archivePath).parent_path(), storeFolder() / "deleted-plans");
  EXPECT_TRUE(fs::exists(storeFolder() / "store-v3.json.schema-4.backup"));

  std::vector<std::string> besideLink;
  for (const auto& entry : testsupport::entriesOf(link.parent_path())) {
    besideLink.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(besideLink, std::vector<std::string>{"store-v3.json"});
}

// A link that leads nowhere (its target's folder is on a volume that is not
// mounted) is no file not made yet: the side file's own link fails its read
// and its write with the side file's path, and a store path that leads
// nowhere fails every file beside it with the store's path. Nothing is made
// where the files would hide once the volume is back.
TEST_F(StateFiles, ALinkThatLeadsNowhereFailsEveryReadAndWrite) {
  const fs::path mountPoint = root_ / "volume";
  fs::create_directories(mountPoint);
  auto expectMissing = [](const std::function<void()>& step, const fs::path& named, const std::string& what) {
    try {
      step();
      ADD_FAILURE() << what << ": not refused";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()), named.string() + ": No such file or directory") << what;
    }
  };
  for (const Writer& w : writers()) {
    const fs::path file = w.file(storePath());
    fs::create_symlink(mountPoint / "gone" / file.filename(), file);
    expectMissing([&] { w.read(storePath()); }, file, w.name + " read");
    expectMissing([&] { w.write(storePath()); }, file, w.name + " write");
    // Into a folder that is there, the link names a file not made yet.
    fs::create_directories(mountPoint / "gone");
    EXPECT_NO_THROW(w.read(storePath())) << w.name;
    w.write(storePath());
    EXPECT_TRUE(fs::is_regular_file(mountPoint / "gone" / file.filename())) << w.name;
    fs::remove_all(mountPoint / "gone");
    fs::remove(file);
  }

  const fs::path nowhere = root_ / "elsewhere" / "store-v3.json";
  fs::create_directories(nowhere.parent_path());
  fs::create_symlink(mountPoint / "gone" / "store-v3.json", nowhere);
  for (const Writer& w : writers()) {
    expectMissing([&] { w.read(nowhere); }, nowhere, w.name + " read");
    expectMissing([&] { w.write(nowhere); }, nowhere, w.name + " write");
  }
  EXPECT_TRUE(fs::is_empty(mountPoint));
  EXPECT_EQ(testsupport::entriesOf(nowhere.parent_path()).size(), 1u);
}

// A file cut short, or whole but of another shape: the side files' errors
// name the file, so that a person knows which one to repair; the store's
// error is the person's own file and stays as it was.
TEST_F(StateFiles, ADamagedFileIsNamedInItsError) {
  const std::string damage = "The data couldn't be read because it isn't in the correct format: ";
  for (const Writer& w : writers()) {
    fs::path file = w.file(storePath());
    w.write(storePath());
    std::string whole = files::readFile(file);
    for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("[[]]")}) {
      files::writeAtomically(file, bytes);
      std::string named = w.name == "store" ? "" : file.string() + ": ";
      try {
        w.read(storePath());
        ADD_FAILURE() << w.name << " read " << bytes;
      } catch (const json::DecodeError& error) {
        std::string what = error.what();
        EXPECT_TRUE(what.starts_with(named + damage)) << w.name << ": " << what;
        if (bytes != "[[]]") {
          EXPECT_EQ(what, named + damage + "incomplete JSON") << w.name;
        }
      }
      EXPECT_EQ(files::readFile(file), bytes) << w.name;
    }
    fs::remove(file);
  }
}

// A sparse file far over its reader's limit: refused with the reader's own
// error before its bytes are read, never held in memory.
TEST_F(StateFiles, AFileOverItsReadersLimitIsRefusedBeforeItIsRead) {
  for (const Writer& w : writers()) {
    fs::path file = w.file(storePath());
    testing::makeSparse(file, testing::kGiB);
    std::uint64_t before = testing::bytesReadSoFar();
    try {
      w.read(storePath());
      ADD_FAILURE() << w.name << ": read";
    } catch (const json::DecodeError& error) {
      EXPECT_STREQ(error.what(), testing::kTooLarge) << w.name;
    }
    EXPECT_LT(testing::bytesReadSoFar() - before, 1u << 20) << w.name;
    fs::remove(file);
  }
  // A store with a limit of its own keeps to it.
  testing::makeSparse(storePath(), 2 << 20);
  std::uint64_t before = testing::bytesReadSoFar();
  EXPECT_THROW(QuorinStore(storePath(), QuorinStore::Opening::checked, 1 << 20), json::DecodeError);
  EXPECT_LT(testing::bytesReadSoFar() - before, 1u << 20);
}

}  // namespace
}  // namespace marlowick
