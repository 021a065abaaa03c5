// The two companion files beside the store under conditions another local
// user or an odd setup can make: a planted link at a temporary's name, the
// person's own link, a FIFO, a lax umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "companion/CompanionOutboxStore.h"
#include "companion/CompanionPublisher.h"
#include "companion/CompanionSettingsStore.h"
#include "companion/CompanionTesting.h"
#include "platform/Files.h"
#include "support/BytesRead.h"
#include "support/ProcessWaits.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;
using namespace companiontest;

struct CompanionFile {
  std::string name;
  fs::path file;
  std::function<void()> write;
  std::function<void()> read;
};

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class CompanionFilePersistenceTest : public TemporaryFolder {
 protected:
  void SetUp() override { fs::create_directories(storePath().parent_path()); }

  std::vector<CompanionFile> companionFiles() const {
    return {
        {"settings", settings_.url(), [this] { settings_.save(CompanionPublisherSettings{}); },
         [this] { settings_.load(); }},
        {"outbox", outbox_.url(), [this] { outbox_.reset(outbox_.lock()); }, [this] { outbox_.load(); }},
    };
  }

  CompanionSettingsStore settings_ = CompanionSettingsStore::besideStore(storePath());
  CompanionOutboxStore outbox_ = CompanionOutboxStore::besideStore(storePath());
};

TEST_F(CompanionFilePersistenceTest, PlantedNamesAreNotFollowedAndOwnLinksAre) {
  overwrite(root() / "victim", "precious");
  fs::create_directories(root() / "dotfiles");
  for (const CompanionFile& f : companionFiles()) {
    fs::create_symlink(root() / "victim", files::withSuffix(f.file, "tmp"));
    f.write();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.file))) << f.name;
    EXPECT_EQ(modeOf(f.file), 0600u) << f.name;
    fs::permissions(f.file, fs::perms(0640));
    f.write();
    EXPECT_EQ(modeOf(f.file), 0640u) << f.name << ": an existing file keeps its mode";

    fs::path real = root() / "dotfiles" / f.file.filename();
    fs::rename(f.file, real);
    fs::create_symlink(real, f.file);
    f.write();
    EXPECT_TRUE(fs::is_symlink(f.file)) << f.name;
    EXPECT_NO_THROW(f.read()) << f.name;
    EXPECT_EQ(modeOf(real), 0640u) << f.name;
  }
  EXPECT_EQ(files::readFile(root() / "victim"), "precious");
}

// What a write killed half-way leaves: the temporary under the fixed name
// the writes take under their lock, or under a unique name as writes without
// a lock made them. The next write removes both.
TEST_F(CompanionFilePersistenceTest, AStaleTemporaryIsRemovedByTheNextWrite) {
  for (const CompanionFile& f : companionFiles()) {
    const fs::path left[] = {files::withSuffix(f.file, "tmp"),
                             f.file.parent_path() / ("." + f.file.filename().string() + ".k1ll3d00.tmp")};
    for (const fs::path& stale : left) overwrite(stale, "{\"half\": ");
    f.write();
    EXPECT_NO_THROW(f.read()) << f.name;
    for (const fs::path& stale : left) EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << stale;
  }
  for (const std::string& name : folderEntries(storePath())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// Each attempt runs in a child process, which fails the test when it is
// still running after 10 s.
TEST_F(CompanionFilePersistenceTest, AFifoIsRefusedAndNothingWaits) {
  for (const CompanionFile& f : companionFiles()) {
    ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0) << f.name;
    for (const auto& [what, operation] : {std::pair{"read", f.read}, std::pair{"write", f.write}}) {
      int status = testing::exitWithin10s([&, operation = operation] {
        try {
          operation();
        } catch (const std::exception& error) {
          return std::string(error.what()) == f.file.string() + ": Not a regular file" ? 0 : 2;
        }
        return 3;
      });
      EXPECT_EQ(status, 0) << f.name << " " << what;
    }
    EXPECT_TRUE(fs::is_fifo(f.file)) << f.name;
  }
}

// Through a link to the store, the files sit beside the store it names, for
// the stores made beside it and for the publisher's own.
TEST_F(CompanionFilePersistenceTest, ThroughALinkToTheStoreTheFilesSitBesideItsTarget) {
  fs::path link = root() / "elsewhere" / "store-v3.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(storePath(), link);
  EXPECT_EQ(CompanionSettingsStore::besideStore(link).url(), settings_.url());
  EXPECT_EQ(CompanionOutboxStore::besideStore(link).url(), outbox_.url());

  QuorinStore store(link);
  CompanionPublisher publisher(store, std::make_shared<CompanionInMemoryCredentialStore>());
  publisher.settingsStoreUpdate([](CompanionPublisherSettings& s) { s.setEvidenceSummaries(true, "P1"); });
  publisher.resetForNewPublisher();
  EXPECT_EQ(settings_.load().sharing.evidenceSummaryPlanIDs, std::set<std::string>{"P1"});
  EXPECT_TRUE(fs::exists(outbox_.url()));
  EXPECT_EQ(folderEntries(link), std::vector<std::string>{"store-v3.json"});
}

// Cut short, of another shape, or a member of the wrong type: the error
// names the file, so that a person knows which one to repair.
TEST_F(CompanionFilePersistenceTest, ADamagedFileIsNamedInItsError) {
  const std::string damage = "The data couldn't be read because it isn't in the correct format: ";
  for (const CompanionFile& f : companionFiles()) {
    f.write();
    std::string whole = files::readFile(f.file);
    const std::string cut = whole.substr(0, whole.size() / 2);
    for (const std::string& bytes :
         {cut, std::string("[[]]"), std::string(R"({"schemaVersion":"1","enabled":"yes","pending":{}})")}) {
      overwrite(f.file, bytes);
      try {
        f.read();
        ADD_FAILURE() << f.name << " read " << bytes;
      } catch (const json::DecodeError& error) {
        std::string what = error.what();
        EXPECT_TRUE(what.starts_with(f.file.string() + ": " + damage)) << f.name << ": " << what;
        if (bytes == cut) {
          EXPECT_EQ(what, f.file.string() + ": " + damage + "incomplete JSON") << f.name;
        }
      }
      EXPECT_EQ(files::readFile(f.file), bytes) << f.name;
    }
  }
}

TEST_F(CompanionFilePersistenceTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  for (const CompanionFile& f : companionFiles()) {
    testing::makeSparse(f.file, testing::kGiB);
    std::uint64_t before = testing::bytesReadSoFar();
    try {
      f.read();
      ADD_FAILURE() << f.name << ": read";
    } catch (const json::DecodeError& error) {
      EXPECT_STREQ(error.what(), testing::kTooLarge) << f.name;
    }
    EXPECT_LT(testing::bytesReadSoFar() - before, 1u << 20) << f.name;
  }
}

}  // namespace
}  // namespace marlowick
