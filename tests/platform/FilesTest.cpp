#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/JsonDocument.h"
#include "support/AccessAcl.h"
#include "support/BytesRead.h"
#include "support/ProcessWaits.h"

namespace marlowick::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("marlowick-files-" + crypto::newUUID());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoScratch) {
  fs::path target = dir_ / "store.json";
  writeAtomically(target, "one");
  writeAtomically(target, "two");
  EXPECT_EQ(readFile(target), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  writeAtomically(target, "three", "tmp");
  EXPECT_EQ(readFile(target), "three");
  EXPECT_FALSE(fs::exists(withSuffix(target, "tmp")));
  EXPECT_FALSE(readFileIfExists(dir_ / "missing"));
  EXPECT_THROW(writeAtomically(dir_ / "no" / "such" / "folder", "x"), std::system_error);
}

TEST_F(FilesTest, PrivateFoldersAreCreated0700AndExistingOnesKeepTheirMode) {
  auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  mode_t umask = ::umask(0);  // the widest a umask allows
  fs::create_directories(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(0755));
  auto createFolders = [](const fs::path& file) { (void)FolderEntry::resolve(file, {.createFolders = true}); };
  createFolders(dir_ / "shared" / "a" / "b" / "store.json");
  createFolders(dir_ / "shared" / "a" / "b" / "store.json");  // existing: nothing to do
  ::umask(umask);
  EXPECT_EQ(mode(dir_ / "shared"), 0755u);
  EXPECT_EQ(mode(dir_ / "shared" / "a"), 0700u);
  EXPECT_EQ(mode(dir_ / "shared" / "a" / "b"), 0700u);

  writeAtomically(dir_ / "file", "x");
  EXPECT_THROW(createFolders(dir_ / "file" / "a" / "store.json"), std::system_error);
  EXPECT_THROW(createFolders(dir_ / "file" / "store.json"), std::system_error);
}

TEST_F(FilesTest, IdentityOfAReadNamesTheBytesRead) {
  fs::path target = dir_ / "store.json";
  std::optional<FileIdentity> read;
  std::string bytes;
  EXPECT_FALSE(readFileInto(target, bytes, &read));
  EXPECT_FALSE(identityOf(target));
  writeAtomically(target, "one");
  ASSERT_TRUE(readFileInto(target, bytes, &read));
  EXPECT_EQ(read, identityOf(target));
  EXPECT_EQ(read->size, 3);
  writeAtomically(target, "two");  // same size, new inode
  EXPECT_NE(read, identityOf(target));
}

TEST_F(FilesTest, SidecarNames) {
  EXPECT_EQ(sidecarPath("/a/store-v3.json", "watchers.json"), fs::path("/a/store-v3.watchers.json"));
  EXPECT_EQ(sidecarPath("/a/store", "celebrations.json"), fs::path("/a/store.celebrations.json"));
  EXPECT_EQ(sidecarPath("/a/x.tar.gz", "watchers.json"), fs::path("/a/x.tar.watchers.json"));
  EXPECT_EQ(withSuffix("/a/store-v3.json", "lock"), fs::path("/a/store-v3.json.lock"));
}

TEST_F(FilesTest, LockIsExclusiveAcrossProcessesAndCreated0600) {
  fs::path lock = dir_ / "x.lock";
  {
    FileLock held(lock, FileLock::Wait::block);
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    pid_t child = ::fork();
    if (child == 0) {
      try {
        FileLock other(lock, FileLock::Wait::fail);
        _exit(0);
      } catch (const std::system_error& error) {
        _exit(error.code() == std::errc::operation_would_block ? 7 : 1);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
  }
  FileLock again(lock, FileLock::Wait::fail);  // released on destruction
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(FilesTest, CopiesAndReplacementsGetTheModeAskedFor) {
  unsigned (*mode)(const fs::path&) = [](const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions());
  };
  mode_t previousMask = ::umask(0);  // a lax umask must not widen what is asked for
  fs::path source = dir_ / "config";
  writeAtomically(source, "secret");
  fs::permissions(source, fs::perms(0640));
  writeAtomically(source, "secret");  // a file that is there keeps its mode
  EXPECT_EQ(mode(source), 0640u);

  copyFile(source, dir_ / "private", fs::perms(0600));
  copyFile(source, dir_ / "same");
  EXPECT_EQ(mode(dir_ / "private"), 0600u);
  EXPECT_EQ(mode(dir_ / "same"), 0640u);
  EXPECT_EQ(readFile(dir_ / "private"), "secret");
  EXPECT_EQ(readFile(dir_ / "same"), "secret");

  // A copy never lands on something that is already there.
  writeAtomically(dir_ / "taken", "theirs");
  EXPECT_THROW(copyFile(source, dir_ / "taken"), std::system_error);
  EXPECT_EQ(readFile(dir_ / "taken"), "theirs");
  EXPECT_THROW(copyFile(dir_ / "missing", dir_ / "copy"), std::system_error);
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
  ::umask(previousMask);
}

TEST(HomeFolder, FromHomeWhenAbsoluteElseThePasswordEntry) {
  std::optional<std::string> previous;
  if (const char* home = std::getenv("HOME")) previous = home;
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (const char* value : {"/somewhere/else", "relative", "", static_cast<const char*>(nullptr)}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::path expected = value && *value == '/' ? fs::path(value) : fs::path(entry->pw_dir);
    EXPECT_EQ(homeFolder(), expected) << (value ? value : "unset");
  }
  if (previous) {
    ::setenv("HOME", previous->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(Crypto, Sha256AndUUID) {
  EXPECT_EQ(crypto::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string id = crypto::newUUID();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
  }
  EXPECT_NE(id, crypto::newUUID());
}

TEST_F(FilesTest, ReadableFileReadsByPositionAndOpensAFifoWithoutWaiting) {
  fs::path file = dir_ / "data";
  std::ofstream(file, std::ios::binary) << "0123456789";
  ReadableFile readable(file);
  EXPECT_TRUE(readable.isRegular());
  EXPECT_EQ(readable.size(), 10u);
  EXPECT_EQ(readable.readAt(3, 4), "3456");
  EXPECT_EQ(readable.readAt(8, 100), "89");
  EXPECT_EQ(readable.readAt(20, 5), "");
  std::ofstream(file, std::ios::binary | std::ios::app) << "ab";
  EXPECT_EQ(readable.size(), 12u) << "the size is taken anew";

  // No writer: a blocking open would never return.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ReadableFile fifo(dir_ / "fifo");
  EXPECT_FALSE(fifo.isRegular());
  EXPECT_FALSE(ReadableFile(dir_).isRegular());
  EXPECT_THROW(ReadableFile(dir_ / "missing"), std::system_error);
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using marlowick::testing::exitWithin10s;

// What `step` is refused with; empty when it is not.
std::string refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

TEST_F(FilesTest, APlantedTemporaryIsNeitherFollowedNorKept) {
  fs::path victim = dir_ / "victim";
  writeAtomically(victim, "precious");
  fs::path target = dir_ / "store.json";
  writeAtomically(target, "old");
  struct Case {
    const char* name;
    fs::path pointsAt;
  };
  const Case cases[] = {{"link to a file", victim}, {"dangling link", dir_ / "created-through-the-link"}};
  for (const Case& c : cases) {
    fs::create_symlink(c.pointsAt, withSuffix(target, "tmp"));
    writeAtomically(target, c.name, "tmp");
    EXPECT_EQ(readFile(target), c.name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(withSuffix(target, "tmp")))) << c.name;
  }
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "created-through-the-link"));
}

// What writes without a lock leave when killed goes; every other name stays,
// and a planted link goes without its target being touched.
TEST_F(FilesTest, OnlyTheUniqueTemporariesOfTheFileAreRemoved) {
  fs::path target = dir_ / "store.json";
  writeAtomically(target, "kept");
  writeAtomically(dir_ / "victim", "precious");
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".store.json.a1b2c3d4.tmp", true},   {".store.json.zzzzzzzz.tmp", true},
      {".store.json.A1B2C3D4.tmp", false},  {".store.json.a1b2c3d.tmp", false},
      {".store.json.a1b2c3d45.tmp", false}, {".store.json.a1b2-3d4.tmp", false},
      {".other.json.a1b2c3d4.tmp", false},  {"store.json.tmp", false},
      {"store.json.a1b2c3d4.tmp", false},
  };
  for (const Case& c : cases) std::ofstream(dir_ / c.name) << "left";
  fs::create_symlink(dir_ / "victim", dir_ / ".store.json.linklink.tmp");

  removeUniqueTemporaries(FolderEntry::resolve(target));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / ".store.json.linklink.tmp")));
  EXPECT_EQ(readFile(dir_ / "victim"), "precious");
  EXPECT_EQ(readFile(target), "kept");
}

TEST_F(FilesTest, ALinkOfTheUsersIsWrittenThroughAndStays) {
  fs::create_directories(dir_ / "dotfiles");
  fs::path real = dir_ / "dotfiles" / "settings.json";
  writeAtomically(real, "old");
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink("dotfiles/settings.json", dir_ / "middle");  // relative, then a chain
  fs::create_symlink(dir_ / "middle", dir_ / "settings.json");
  EXPECT_EQ(resolvedPath(dir_ / "settings.json"), dir_ / "dotfiles" / "settings.json");

  for (std::string_view suffix : {"", "tmp"}) {
    writeAtomically(dir_ / "settings.json", "new" + std::string(suffix), suffix);
    EXPECT_TRUE(fs::is_symlink(dir_ / "settings.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "middle"));
    EXPECT_EQ(readFile(real), "new" + std::string(suffix));
    EXPECT_EQ(modeOf(real), 0640u) << "kept";
  }
  EXPECT_EQ(entries(dir_ / "dotfiles"), std::set<std::string>{"settings.json"});

  // A link to a file not made yet makes it there, private.
  fs::create_symlink("dotfiles/later.json", dir_ / "later.json");
  writeAtomically(dir_ / "later.json", "first");
  EXPECT_TRUE(fs::is_symlink(dir_ / "later.json"));
  EXPECT_EQ(readFile(dir_ / "dotfiles" / "later.json"), "first");
  EXPECT_EQ(modeOf(dir_ / "dotfiles" / "later.json"), 0600u);

  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_THROW(writeAtomically(dir_ / "loop-a", "x"), std::system_error);
}

// Followed as the kernel follows a path, folder by folder and link by link,
// never tidied as text: "missing/.." is no folder until "missing" exists, and
// a link's ".." leaves the folder the link led to. A path whose folder is
// missing is named as given, so that what lies beside it is reached through
// the same links.
TEST_F(FilesTest, ResolvingFollowsThePathAsTheKernelDoes) {
  fs::create_directories(dir_ / "real" / "deeper");
  fs::create_directory_symlink(dir_ / "real" / "deeper", dir_ / "alias");
  fs::create_symlink("missing/../x.json", dir_ / "through-missing");
  fs::create_symlink("alias/../x.json", dir_ / "up-from-alias");
  struct Case {
    const char* name;
    fs::path given;
    bool createFolders;
    fs::path expected;
  };
  const Case cases[] = {
      {"no link on the way: as given", dir_ / "real" / "." / "x.json", false, dir_ / "real" / "." / "x.json"},
      {"a linked folder", dir_ / "alias" / "x.json", false, dir_ / "real" / "deeper" / "x.json"},
      {"'..' after a linked folder", dir_ / "up-from-alias", false, dir_ / "real" / "x.json"},
      {"a missing folder is not tidied away", dir_ / "through-missing", false, dir_ / "through-missing"},
      {"a folder the path names is made", dir_ / "made" / ".." / "x.json", true, dir_ / "made" / ".." / "x.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolvedPath(c.given, {.createFolders = c.createFolders}), c.expected) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
  fs::create_directory(dir_ / "missing");
  EXPECT_EQ(resolvedPath(dir_ / "through-missing"), dir_ / "x.json") << "once the folder is there";

  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_THROW(resolvedPath(dir_ / "loop-a"), std::system_error);
}

// A folder is made only where the path itself names it. A link whose target
// is missing (a volume not mounted, say) leads nowhere: making its target
// would put the store where it hides once the volume is back, so the path is
// refused as the kernel refuses it, and nothing is made.
TEST_F(FilesTest, FoldersAreMadeOnlyWhereThePathNamesThem) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "mounted");
  fs::create_directory_symlink(dir_ / "volume" / "marlowick", dir_ / "unmounted");
  fs::create_symlink("missing/store.json", dir_ / "to-a-missing-folder.json");
  struct Case {
    const char* name;
    fs::path given;
    std::optional<fs::path> made;  // none: refused
  };
  const Case cases[] = {
      {"folders the path names", dir_ / "new" / "deeper" / "store.json", dir_ / "new" / "deeper" / "store.json"},
      {"below a link that leads somewhere", dir_ / "mounted" / "new" / "store.json",
       dir_ / "real" / "new" / "store.json"},
      {"a link that leads nowhere", dir_ / "unmounted" / "store.json", std::nullopt},
      {"below it", dir_ / "unmounted" / "new" / "store.json", std::nullopt},
      {"a file's link whose folder is missing", dir_ / "to-a-missing-folder.json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made) {
      EXPECT_EQ(resolvedPath(c.given, {.createFolders = true}), *c.made);
      EXPECT_TRUE(fs::is_directory(c.made->parent_path()));
      continue;
    }
    const std::string message = c.given.string() + ": No such file or directory";
    for (const std::function<void()>& step : std::initializer_list<std::function<void()>>{
             [&] { (void)resolvedPath(c.given, {.createFolders = true}); },
             [&] { (void)lockBeside(c.given); },
             [&] { writeAtomically(c.given, "x"); },
         }) {
      try {
        step();
        ADD_FAILURE() << "not refused";
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(error.what()), message);
      }
    }
    // Read, it is a file that is not there.
    EXPECT_FALSE(readFileIfExists(c.given));
  }
  EXPECT_FALSE(fs::exists(dir_ / "volume"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A folder beside a file is made where it is missing; the person's own link
// there, or the folder owner's, is followed to a folder that exists, and
// another user's is refused.
TEST_F(FilesTest, ASubfolderIsMadeOrReachedThroughTheUsersOwnLink) {
  fs::create_directories(dir_ / "store");
  fs::create_directories(dir_ / "elsewhere");
  const Folder folder = FolderEntry::resolve(dir_ / "store" / "store.json").folder();
  auto put = [](const Folder& in, const char* name) {
    writeAtomically(FolderEntry(in, name, in.path() / name), "archived");
  };

  put(folder.subfolder("made"), "a.json");
  EXPECT_EQ(readFile(dir_ / "store" / "made" / "a.json"), "archived");
  EXPECT_EQ(fs::status(dir_ / "store" / "made").permissions() & fs::perms::all, fs::perms::owner_all);

  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "store" / "linked");
  Folder linked = folder.subfolder("linked");
  EXPECT_EQ(linked.path(), dir_ / "store" / "linked") << "named through the link";
  put(linked, "b.json");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "b.json"), "archived");
  EXPECT_TRUE(fs::is_symlink(dir_ / "store" / "linked"));

  fs::create_directory_symlink(dir_ / "volume" / "archive", dir_ / "store" / "nowhere");
  try {
    (void)folder.subfolder("nowhere");
    ADD_FAILURE() << "a link that leads nowhere was followed";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::string(error.what()), (dir_ / "store" / "nowhere").string() + ": No such file or directory");
  }
  fs::create_directories(dir_ / "volume");
  EXPECT_THROW((void)folder.subfolder("nowhere"), std::system_error) << "its target is not made either";
  EXPECT_TRUE(fs::is_empty(dir_ / "volume"));

  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user's takes root";
  ASSERT_EQ(::lchown((dir_ / "store" / "linked").c_str(), 65534, 65534), 0);
  EXPECT_THROW((void)folder.subfolder("linked"), ForeignLinkRefused);
  ASSERT_EQ(::chown((dir_ / "store").c_str(), 65534, 65534), 0);
  const Folder owned = FolderEntry::resolve(dir_ / "store" / "store.json").folder();
  put(owned.subfolder("linked"), "c.json");
  EXPECT_EQ(readFile(dir_ / "elsewhere" / "c.json"), "archived") << "the folder owner's link";
}

// Another user's link is the kernel's to follow in a shared folder only when
// the folder's owner made it; otherwise a write stops at the link, and the
// store refuses it outright.
TEST_F(FilesTest, ALinkOfAnotherUsersIsStoppedAtOrRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user's takes root";
  // In a folder of this user's, whatever the temporary folder above it is.
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const fs::path link = folder / "foreign.json";
  fs::create_symlink(folder / "target.json", link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  EXPECT_EQ(resolvedPath(link), link);
  EXPECT_THROW(resolvedPath(link, {.foreignLink = ForeignLink::refuse}), ForeignLinkRefused);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(resolvedPath(link, {.foreignLink = ForeignLink::refuse}), folder / "target.json");
}

// A link on the way is followed as the kernel's rule for shared folders
// allows at its strictest, whatever the system's setting: in a sticky folder
// that its group or everyone may write, only a link of this user's or of the
// folder's owner. A refused link leaves nothing made behind it.
TEST_F(FilesTest, LinksOnTheWayAreJudgedAsTheKernelJudgesThemInSharedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link of another user's takes root";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    fs::perms folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a shared sticky folder", fs::perms(01777), 0, kOther, false},
      {"another user's link in a sticky folder its group may write", fs::perms(01770), 0, kOther, false},
      {"the folder owner's link there", fs::perms(01777), kOther, kOther, true},
      {"this user's own link there", fs::perms(01777), 0, 0, true},
      {"a shared folder without the sticky bit", fs::perms(0777), 0, kOther, true},
      {"a sticky folder nobody else may write", fs::perms(01755), 0, kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "shared");
    fs::remove_all(dir_ / "theirs");
    fs::create_directories(dir_ / "shared");
    fs::create_directories(dir_ / "theirs");
    ASSERT_EQ(::chown((dir_ / "shared").c_str(), c.folderOwner, c.folderOwner), 0);
    fs::permissions(dir_ / "shared", c.folderMode);
    fs::create_symlink(dir_ / "theirs", dir_ / "shared" / "dir");
    ASSERT_EQ(::lchown((dir_ / "shared" / "dir").c_str(), c.linkOwner, c.linkOwner), 0);

    const fs::path given = dir_ / "shared" / "dir" / "new" / "store.json";
    if (c.followed) {
      EXPECT_EQ(resolvedPath(given, {.createFolders = true}), dir_ / "theirs" / "new" / "store.json");
      continue;
    }
    // Named by the link's own path, not the file's past it.
    const std::string refused =
        (dir_ / "shared" / "dir").string() + ": a symbolic link of another user's; not followed";
    EXPECT_EQ(refusal([&] { (void)resolvedPath(given, {.createFolders = true}); }), refused);
    EXPECT_EQ(refusal([&] { (void)lockBeside(given); }), refused);
    EXPECT_EQ(refusal([&] { writeAtomically(given, "x"); }), refused);
    EXPECT_FALSE(readFileIfExists(dir_ / "theirs" / "new" / "store.json"));
    EXPECT_TRUE(fs::is_empty(dir_ / "theirs"));
  }
}

// For a file of the store, everything past another user's folder in a shared
// folder is theirs to swap: the folder is refused as their file there is,
// before anything past it is read or made. The shared folder owner's and
// this user's own are used, and a missing one is made, this user's and 0700.
TEST_F(FilesTest, AnotherUsersFolderOnTheWayInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's takes root";
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    fs::perms sharedMode;
    std::optional<uid_t> madeBy;  // none: missing
    bool refused;
  };
  const Case cases[] = {
      {"another user's in a sticky folder everyone may write", fs::perms(01777), kOther, true},
      {"another user's in a sticky folder its group may write", fs::perms(01770), kOther, true},
      {"the shared folder owner's", fs::perms(01777), kFolderOwner, false},
      {"this user's own", fs::perms(01777), ::geteuid(), false},
      {"missing", fs::perms(01777), std::nullopt, false},
      {"another user's in a folder that is not sticky", fs::perms(0777), kOther, false},
  };
  const fs::path shared = dir_ / "shared";
  const fs::path theirs = shared / "pstore";
  const fs::path given = theirs / "deeper" / "store.json";
  const Resolving storeRule = {.foreignLink = ForeignLink::refuse, .createFolders = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    fs::permissions(shared, c.sharedMode);
    if (c.madeBy) {
      fs::create_directory(theirs);
      fs::permissions(theirs, fs::perms(0777));
      ASSERT_EQ(::chown(theirs.c_str(), *c.madeBy, *c.madeBy), 0);
    }
    if (c.refused) {
      const std::string refused = theirs.string() + ": a folder of another user's; not used";
      EXPECT_EQ(refusal([&] { (void)resolvedPath(given, storeRule); }), refused);
      EXPECT_EQ(refusal([&] { (void)lockBeside(given, FileLock::Wait::block, storeRule); }), refused);
      EXPECT_TRUE(fs::is_empty(theirs)) << "nothing is made past it";
      EXPECT_EQ(resolvedPath(given, {.createFolders = true}), given) << "other files are not the store's";
      continue;
    }
    LockedFile held = lockBeside(given, FileLock::Wait::block, storeRule);
    writeAtomically(held.file, "mine");
    EXPECT_EQ(readFile(given), "mine");
    EXPECT_EQ(modeOf(given.parent_path()), 0700u);
    struct stat made {};
    ASSERT_EQ(::stat(given.parent_path().c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, ::geteuid());
  }
}

// A file that decides where the person's secrets go counts only as their
// own or root's, wherever it lies: in a folder of theirs or through their own
// link, another user's is refused when it is reached, and when it is read or
// written should it become theirs since; it stays as it is.
TEST_F(FilesTest, AFileForThePersonOrRootIsNobodyElses) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's takes root";
  constexpr uid_t kOther = 65534;
  const fs::path settings = dir_ / "settings.json";
  const fs::path elsewhere = dir_ / "elsewhere.json";
  fs::create_symlink(elsewhere, dir_ / "linked.json");
  const Resolving own = {.foreignLink = ForeignLink::refuse, .owners = Owners::personOrRoot};
  for (const auto& [givenPath, file] : {std::pair{settings, settings}, std::pair{dir_ / "linked.json", elsewhere}}) {
    const fs::path& given = givenPath;  // a lambda below takes it, which a binding cannot be
    SCOPED_TRACE(given.filename());
    writeAtomically(file, "theirs");
    const FolderEntry reached = FolderEntry::resolve(given, own);
    ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
    const std::string refused = file.string() + ": a file of another user's; not used";
    EXPECT_EQ(refusal([&] { (void)FolderEntry::resolve(given, own); }), refused);
    EXPECT_EQ(refusal([&] { (void)readFileIfExists(reached); }), refused);
    EXPECT_EQ(refusal([&] { writeAtomically(reached, "mine"); }), refused);
    EXPECT_EQ(readFile(file), "theirs");
    EXPECT_EQ(readFileIfExists(FolderEntry::resolve(given, {.foreignLink = ForeignLink::refuse})), "theirs")
        << "any other file of the store may be theirs here";
  }
}

// A file that decides where the person's secrets go is refused, as ssh
// refuses its own files, when anyone but its owner may write it (an ACL that
// grants it shows in the group bits) or when it has another name, which may
// lie where others may swap it: when it is reached, and when it is read,
// locked or written should it become so since; it stays as it is, and a
// write never replaces it. One that the person keeps to themselves is used,
// and a write keeps its mode and its one name.
TEST_F(FilesTest, AFileForThePersonIsNobodyElsesToWriteAndHasOneName) {
  const fs::path settings = dir_ / "settings.json";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  const Resolving own = {.foreignLink = ForeignLink::refuse, .owners = Owners::personOrRoot};
  const std::string othersMayWrite = settings.string() + ": a file that others may write; not used";
  const std::string twoNames = settings.string() + ": a file with more than one name; not used";
  auto withMode = [&](unsigned mode) {
    return [=] {
      fs::permissions(settings, fs::perms(mode));
      return true;
    };
  };
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: this file system cannot
    std::string refusal;         // none: used
  };
  const Case cases[] = {
      {"0600", withMode(0600), ""},
      {"0644", withMode(0644), ""},
      {"0664", withMode(0664), othersMayWrite},
      {"0620", withMode(0620), othersMayWrite},
      {"0602", withMode(0602), othersMayWrite},
      {"an ACL that lets another user write", [&] { return testing::grantWriteByAcl(settings, 65534); },
       othersMayWrite},
      {"a second name in another folder",
       [&] {
         fs::create_hard_link(settings, elsewhere / "settings.json");
         return true;
       },
       twoNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings);
    fs::remove(elsewhere / "settings.json");
    writeAtomically(settings, "before");
    const FolderEntry reached = FolderEntry::resolve(settings, own);
    if (!c.make()) continue;
    if (c.refusal.empty()) {
      const unsigned mode = modeOf(settings);
      EXPECT_EQ(readFile(reached), "before");
      writeAtomically(reached, "after", "tmp");
      writeAtomically(lockBeside(settings, FileLock::Wait::block, own).file, "again");
      EXPECT_EQ(readFile(FolderEntry::resolve(settings, own)), "again");
      EXPECT_EQ(modeOf(settings), mode);
      EXPECT_EQ(fs::hard_link_count(settings), 1u);
      continue;
    }
    if (std::string(c.name).starts_with("an ACL")) {
      EXPECT_EQ(modeOf(settings), 0660u) << "the mask in the group bits";
    }
    EXPECT_EQ(refusal([&] { (void)FolderEntry::resolve(settings, own); }), c.refusal);
    EXPECT_EQ(refusal([&] { (void)readFileIfExists(reached); }), c.refusal);
    EXPECT_EQ(refusal([&] { writeAtomically(reached, "after", "tmp"); }), c.refusal);
    EXPECT_EQ(refusal([&] { (void)lockBeside(settings, FileLock::Wait::block, own); }), c.refusal);
    EXPECT_EQ(readFile(settings), "before");
    EXPECT_EQ(readFileIfExists(FolderEntry::resolve(settings, {.foreignLink = ForeignLink::refuse})), "before")
        << "any other file of the store may be so";
  }
}

// A relative path of a file of the store is walked from the root through the
// current folder, so another user's folder in a shared folder above it is
// refused as it is for the same path written whole; other files are walked
// as given.
TEST_F(FilesTest, ARelativePathOfTheStoresIsJudgedFromTheRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's takes root";
  const fs::path shared = dir_ / "shared";
  const fs::path theirs = shared / "project";
  fs::create_directories(theirs / "mine");
  ASSERT_EQ(::chown(shared.c_str(), 65533, 65533), 0);
  fs::permissions(shared, fs::perms(01777));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::permissions(theirs, fs::perms(0777));
  const Resolving storeRule = {.foreignLink = ForeignLink::refuse, .createFolders = true};
  const std::string refused = theirs.string() + ": a folder of another user's; not used";
  const fs::path started = fs::current_path();
  for (const auto& [folder, relative] :
       {std::pair{theirs, fs::path("store-v3.json")}, std::pair{theirs / "mine", fs::path("..") / "store-v3.json"}}) {
    const fs::path given = relative;  // a lambda below takes it, which a binding cannot be
    SCOPED_TRACE(given);
    fs::current_path(folder);
    EXPECT_EQ(refusal([&] { (void)resolvedPath(given, storeRule); }), refused);
    EXPECT_EQ(refusal([&] { (void)lockBeside(given, FileLock::Wait::block, storeRule); }), refused);
    EXPECT_EQ(resolvedPath(given), given) << "other files are walked as given";
    fs::current_path(started);
  }
  EXPECT_EQ(entries(theirs), std::set<std::string>{"mine"});
  EXPECT_TRUE(fs::is_empty(theirs / "mine"));
}

// Only a copy of the person's own stands as one at a name: their regular
// file, or the folder owner's, with one name, reached through such a link if
// one is there. Anything else is refused, and stays as it is.
TEST_F(FilesTest, OnlyThePersonsOwnCopyHoldsAName) {
  const fs::path folder = dir_ / "folder";
  const fs::path name = folder / "store.json.schema-4.backup";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<bool> holds;  // none: refused with `refusal`
    std::string refusal = "";
    bool needsRoot = false;
  };
  const std::string taken = "taken";
  const Case cases[] = {
      {"a free name", [] {}, false},
      {"the person's file", [&] { writeAtomically(name, taken); }, true},
      {"the person's link to their file",
       [&] {
         writeAtomically(folder / "copy", taken);
         fs::create_symlink("copy", name);
       },
       true},
      {"a second name of the person's lock file",
       [&] {
         writeAtomically(folder / "store.json.lock", "");
         fs::create_hard_link(folder / "store.json.lock", name);
       },
       std::nullopt, name.string() + ": a file with more than one name; not used"},
      {"the person's folder", [&] { fs::create_directory(name); }, std::nullopt, name.string() + ": Is a directory"},
      {"the person's link that leads nowhere", [&] { fs::create_symlink("missing", name); }, std::nullopt,
       name.string() + ": No such file or directory"},
      {"a group member's file in a group folder",
       [&] {
         ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), 65533), 0);
         fs::permissions(folder, fs::perms(02775));
         writeAtomically(name, taken);
         ASSERT_EQ(::chown(name.c_str(), 65534, 65533), 0);
       },
       std::nullopt, name.string() + ": a file of another user's; not used", true},
      {"the person's link to a group member's file",
       [&] {
         writeAtomically(folder / "copy", taken);
         ASSERT_EQ(::chown((folder / "copy").c_str(), 65534, 65534), 0);
         fs::create_symlink("copy", name);
       },
       std::nullopt, name.string() + ": a file of another user's; not used", true},
      {"the folder owner's file",
       [&] {
         ASSERT_EQ(::chown(folder.c_str(), 65533, 65533), 0);
         fs::permissions(folder, fs::perms(01777));
         writeAtomically(name, taken);
         ASSERT_EQ(::chown(name.c_str(), 65533, 65533), 0);
       },
       true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make();
    // Named beside the store, as a backup is: a link there is not resolved.
    const FolderEntry entry = FolderEntry::resolve(folder / "store.json").sibling(name.filename().string());
    std::optional<bool> holds;
    const std::string said = refusal([&] { holds = holdsOwnCopy(entry); });
    EXPECT_EQ(holds, c.holds);
    EXPECT_EQ(said, c.refusal);
    if (c.holds == true) {
      EXPECT_EQ(readFile(name), taken);
    }
  }
}

// What a step made it may take back: its own file goes, and a file that
// took the name since stays.
TEST_F(FilesTest, ANewFileWithdrawnTakesOnlyItselfAway) {
  const fs::path target = dir_ / "store.json.before-v3.backup";
  {
    NewFile made(FolderEntry::resolve(target), "made");
    ASSERT_TRUE(made.place());
    made.withdraw();
  }
  EXPECT_EQ(entries(dir_), std::set<std::string>{});
  {
    NewFile made(FolderEntry::resolve(target), "made");
    ASSERT_TRUE(made.place());
    writeAtomically(target, "theirs since");
    made.withdraw();
  }
  EXPECT_EQ(readFile(target), "theirs since");
  {
    NewFile refused(FolderEntry::resolve(target), "made");
    ASSERT_FALSE(refused.place());
    refused.withdraw();
  }
  EXPECT_EQ(readFile(target), "theirs since") << "what was there before stays";
  EXPECT_EQ(entries(dir_), std::set<std::string>{target.filename().string()});
}

// A refusal names what it found by its own path: a link at a lock's name, the
// person's own or one in a group folder that is not sticky, is a symbolic
// link, never a loop; a fixed temporary name that another user keeps in a
// shared sticky folder is theirs, never merely a file that exists.
TEST_F(FilesTest, ARefusalNamesWhatItFound) {
  const fs::path lockFile = dir_ / "state.json.lock";
  fs::create_symlink(dir_ / "elsewhere.lock", lockFile);
  for (const ForeignLink rule : {ForeignLink::stop, ForeignLink::refuse}) {
    try {
      (void)lockBeside(dir_ / "state.json", FileLock::Wait::block, {.foreignLink = rule, .createFolders = true});
      ADD_FAILURE() << "a link at the lock's name was taken";
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()),
                lockFile.string() + ": a symbolic link where a lock file belongs; not followed");
      EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << "what opening said stays";
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.lock"));
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users take root";

  constexpr uid_t kPerson = 65532;
  constexpr uid_t kOther = 65534;
  // A group member's link in a group folder that is not sticky.
  const fs::path group = dir_ / "group";
  fs::create_directories(group);
  fs::permissions(group, fs::perms(02775));
  fs::create_symlink(dir_ / "elsewhere.lock", group / "state.json.lock");
  ASSERT_EQ(::lchown((group / "state.json.lock").c_str(), kOther, kOther), 0);
  EXPECT_EQ(refusal([&] {
              (void)lockBeside(group / "state.json", FileLock::Wait::block,
                               {.foreignLink = ForeignLink::refuse, .createFolders = true});
            }),
            (group / "state.json.lock").string() + ": a symbolic link where a lock file belongs; not followed");

  // Another user's file at the fixed temporary name, which the person may not
  // remove there. Root may remove anything, so the person is someone else.
  fs::permissions(dir_, fs::perms(0755));
  const fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  writeAtomically(shared / "state.json.tmp", "theirs");
  ASSERT_EQ(::chown((shared / "state.json.tmp").c_str(), kOther, kOther), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  int status = exitWithin10s([&] {
    if (::setresgid(kPerson, kPerson, kPerson) != 0 || ::setresuid(kPerson, kPerson, kPerson) != 0) return 2;
    std::string said = refusal([&] { writeAtomically(shared / "state.json", "mine", "tmp"); });
    return ::write(pipeEnds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3;
  });
  ::close(pipeEnds[1]);
  std::string said(4096, '\0');
  ssize_t length = ::read(pipeEnds[0], said.data(), said.size());
  ::close(pipeEnds[0]);
  said.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, (shared / "state.json.tmp").string() + ": a file of another user's; not used");
  EXPECT_EQ(readFile(shared / "state.json.tmp"), "theirs");
  EXPECT_FALSE(fs::exists(shared / "state.json"));
}

// A new file takes its name in one step that replaces nothing: a name that is
// free gets the whole file, private; one that is taken keeps what is there,
// and another user's entry in a shared sticky folder is refused. No
// temporary is left either way.
TEST_F(FilesTest, ANewFileNeverReplacesWhatIsThere) {
  struct Case {
    const char* name;
    std::optional<uid_t> there;  // none: the name is free
    bool placed;
    bool refused;
  };
  std::vector<Case> cases = {{"a free name", std::nullopt, true, false},
                             {"this user's file", ::geteuid(), false, false}};
  if (::geteuid() == 0) {
    cases.push_back({"the folder owner's file", 65533, false, false});
    cases.push_back({"another user's file", 65534, false, true});
  }
  const fs::path shared = dir_ / "shared";
  const fs::path target = shared / "store.json.schema-4.backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(shared.c_str(), 65533, 65533), 0);
    }
    if (c.there) {
      writeAtomically(target, "there");
      // The group stays: a person may not give a file to a group they are not in.
      ASSERT_EQ(::chown(target.c_str(), *c.there, static_cast<gid_t>(-1)), 0);
    }
    const FolderEntry entry = FolderEntry::resolve(target);
    std::optional<bool> placed;
    std::string said = refusal([&] { placed = NewFile(entry, "new").place(); });
    if (c.refused) {
      EXPECT_EQ(said, target.string() + ": a file of another user's; not used");
    } else {
      EXPECT_EQ(placed, c.placed);
    }
    EXPECT_EQ(readFile(target), c.placed ? "new" : "there");
    if (c.placed) {
      EXPECT_EQ(modeOf(target), 0600u);
    }
    EXPECT_EQ(entries(shared), std::set<std::string>{target.filename().string()}) << "no temporary is left";
  }
}

// A file that another user owns lends its mode to nobody's data.
TEST_F(FilesTest, AReplacedFileOfAnotherUsersBecomesPrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user's takes root";
  const fs::path planted = dir_ / "store.json";
  writeAtomically(planted, "theirs");
  fs::permissions(planted, fs::perms(0666));
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  writeAtomically(planted, "mine", "tmp");
  EXPECT_EQ(fs::status(planted).permissions(), fs::perms(0600));
  EXPECT_EQ(readFile(planted), "mine");
}

// The lock that is held is the lock of the file the path leads to once it
// is held: a path moved while the lock was awaited is followed to its new
// place, and what is then read and written goes through the folder held,
// even when that folder is renamed away.
TEST_F(FilesTest, ALockIsConfirmedForTheFileThePathLeadsTo) {
  fs::create_directories(dir_ / "old");
  fs::create_directories(dir_ / "new");
  writeAtomically(dir_ / "old" / "state.json", "old");
  writeAtomically(dir_ / "new" / "state.json", "new");
  fs::create_symlink(dir_ / "old", dir_ / "at");
  const fs::path path = dir_ / "at" / "state.json";

  std::optional<FileLock> oldLock(std::in_place, dir_ / "old" / "state.json.lock", FileLock::Wait::block);
  std::promise<std::string> found;
  std::thread waiter([&] {
    LockedFile held = lockBeside(path);
    found.set_value(readFile(held.file));
    fs::rename(dir_ / "new", dir_ / "renamed");
    writeAtomically(held.file, "written");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fs::remove(dir_ / "at");
  fs::create_symlink(dir_ / "new", dir_ / "at");
  oldLock.reset();
  EXPECT_EQ(found.get_future().get(), "new");
  waiter.join();
  EXPECT_EQ(readFile(dir_ / "renamed" / "state.json"), "written");
  EXPECT_EQ(readFile(dir_ / "old" / "state.json"), "old");
}

TEST_F(FilesTest, NewFilesArePrivateAndRewrittenOnesKeepTheirMode) {
  mode_t previousMask = ::umask(0);  // a lax umask must not widen a new file
  writeAtomically(dir_ / "new", "x");
  writeAtomically(dir_ / "new-fixed", "x", "tmp");
  copyFile(dir_ / "new", dir_ / "copy", fs::perms(0600));
  writeAtomically(dir_ / "shared", "x");
  fs::permissions(dir_ / "shared", fs::perms(0640));
  writeAtomically(dir_ / "shared", "y");
  writeAtomically(dir_ / "shared", "z", "tmp");
  ::umask(previousMask);
  EXPECT_EQ(modeOf(dir_ / "new"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "new-fixed"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "copy"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "shared"), 0640u);
}

TEST_F(FilesTest, StateFilesThatAreNotFilesAreRefusedWithoutWaiting) {
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir_ / "link-to-fifo");
  fs::path copy = dir_ / "copy";
  // The child's exit status: 1 for the clear refusal, 2 for anything else.
  auto refused = [](const std::function<void()>& read) {
    return [read] {
      try {
        read();
      } catch (const NotRegularFile& error) {
        return std::string(error.what()).ends_with(": Not a regular file") ? 1 : 2;
      }
      return 2;
    };
  };
  for (const fs::path& path : {fifo, dir_ / "link-to-fifo", fs::path("/dev/zero")}) {
    std::string bytes;
    EXPECT_EQ(exitWithin10s(refused([&] { readFile(path); })), 1) << path;
    EXPECT_EQ(exitWithin10s(refused([&] { readFileIfExists(path); })), 1) << path;
    EXPECT_EQ(exitWithin10s(refused([&] { readFileInto(path, bytes); })), 1) << path;
    EXPECT_EQ(exitWithin10s(refused([&] { copyFile(path, copy); })), 1) << path;
  }
  EXPECT_EQ(exitWithin10s(refused([&] { writeAtomically(fifo, "x"); })), 1);
  EXPECT_EQ(exitWithin10s(refused([&] { writeAtomically(dir_ / "link-to-fifo", "x", "tmp"); })), 1);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(copy));
  try {
    readFile(dir_);
    ADD_FAILURE() << "a folder was read";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::is_a_directory);
  }

  // What the person names is read as a stream, a FIFO included.
  EXPECT_EQ(exitWithin10s([&] {
              pid_t writer = ::fork();
              if (writer == 0) {
                std::ofstream(fifo) << "from a pipe";
                _exit(0);
              }
              return readStream(fifo) == "from a pipe" ? 0 : 3;
            }),
            0);
}

TEST_F(FilesTest, AFileOverItsReadersLimitIsRefusedBeforeAByteIsRead) {
  // Sparse: as large as the default limit allows plus one, and no disk used.
  fs::path large = dir_ / "large.json";
  testing::makeSparse(large, kMaxStateFileBytes + 1);
  std::string bytes;
  const std::pair<const char*, std::function<void()>> readers[] = {
      {"readFile", [&] { readFile(large); }},
      {"readFileIfExists", [&] { readFileIfExists(large); }},
      {"readFileInto", [&] { readFileInto(large, bytes); }},
      {"readStream", [&] { readStream(large); }},
      {"readFile, a limit of its own", [&] { readFile(dir_ / "small", 4); }},
  };
  writeAtomically(dir_ / "small", "12345");
  for (const auto& [name, read] : readers) {
    std::uint64_t before = testing::bytesReadSoFar();
    try {
      read();
      ADD_FAILURE() << name << ": read whole";
    } catch (const json::DecodeError& error) {
      EXPECT_STREQ(error.what(), testing::kTooLarge) << name;
    }
    EXPECT_LT(testing::bytesReadSoFar() - before, 1u << 20) << name;
  }
  EXPECT_EQ(readFile(dir_ / "small", 5), "12345") << "a file of just the limit is read";
  EXPECT_EQ(readFile(dir_ / "small", kAnySize), "12345");
}

TEST_F(FilesTest, AStreamIsReadNoFurtherThanItsLimit) {
  // An endless stream ends at the limit instead of filling the memory.
  EXPECT_EQ(exitWithin10s([] {
              try {
                readStream("/dev/zero", 1 << 20);
              } catch (const json::DecodeError& error) {
                return std::string(error.what()) == testing::kTooLarge ? 0 : 2;
              }
              return 3;
            }),
            0);
  // Standard input redirected from a file that was partly read: what is left counts.
  fs::path file = dir_ / "input.json";
  writeAtomically(file, "0123456789[1,2]");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
  EXPECT_EQ(readDescriptor(fd, "standard input", 5), "[1,2]");
  ::close(fd);
}

}  // namespace
}  // namespace marlowick::files
