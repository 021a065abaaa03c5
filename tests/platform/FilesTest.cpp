#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace marlowick::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("marlowick-files-" + crypto::newUUID());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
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
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  mode_t umask = ::umask(0);  // the widest a umask allows
  fs::create_directories(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(0755));
  createPrivateDirectories(dir_ / "shared" / "a" / "b");
  createPrivateDirectories(dir_ / "shared" / "a" / "b");  // existing: nothing to do
  ::umask(umask);
  EXPECT_EQ(mode(dir_ / "shared"), 0755u);
  EXPECT_EQ(mode(dir_ / "shared" / "a"), 0700u);
  EXPECT_EQ(mode(dir_ / "shared" / "a" / "b"), 0700u);

  writeAtomically(dir_ / "file", "x");
  EXPECT_THROW(createPrivateDirectories(dir_ / "file" / "a"), std::system_error);
  EXPECT_THROW(createPrivateDirectories(dir_ / "file"), std::system_error);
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
    struct stat info{};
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
  unsigned (*mode)(const fs::path&) = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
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

}  // namespace
}  // namespace marlowick::files
