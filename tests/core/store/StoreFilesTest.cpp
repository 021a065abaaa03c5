// The names of a store's files: other processes, older versions and people
// find the files by these names, so each is pinned here letter for letter.
#include <gtest/gtest.h>

#include "core/store/StoreFiles.h"
#include "platform/Files.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

TEST(StoreFiles, NamesEveryFileBesideTheStore) {
  const StoreFiles files(fs::path("/nowhere/data/store-v3.json"));
  const std::pair<fs::path, const char*> names[] = {
      {files.store(), "/nowhere/data/store-v3.json"},
      {files.lock(), "/nowhere/data/store-v3.json.lock"},
      {files.schemaBackup(4).path(), "/nowhere/data/store-v3.json.schema-4.backup"},
      {files.migrationBackup().path(), "/nowhere/data/store-v3.json.before-v3.backup"},
      {files.deletedPlans(), "/nowhere/data/deleted-plans"},
      {files.celebrations(), "/nowhere/data/store-v3.celebrations.json"},
      {files.watchState(), "/nowhere/data/store-v3.watchers.json"},
      {files::lockFileOf(files.watchState()), "/nowhere/data/store-v3.watchers.json.lock"},
      {files.githubSettings(), "/nowhere/data/github-settings.json"},
      {files.companionSettings(), "/nowhere/data/companion-publisher.json"},
      {files::lockFileOf(files.companionSettings()), "/nowhere/data/companion-publisher.json.lock"},
      {files.companionOutbox(), "/nowhere/data/companion-outbox.json"},
      {files::lockFileOf(files.companionOutbox()), "/nowhere/data/companion-outbox.json.lock"},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(name, fs::path(expected));

  // A store of another name: its sidecars replace its last extension only.
  EXPECT_EQ(StoreFiles(fs::path("/s/a.b.json")).watchState(), fs::path("/s/a.b.watchers.json"));
  EXPECT_EQ(StoreFiles(fs::path("/s/data")).celebrations(), fs::path("/s/data.celebrations.json"));
  EXPECT_EQ(StoreFiles(fs::path("/s/store.json")).migrationBackup().path(), fs::path("/s/store.json.before-v3.backup"));
}

}  // namespace
}  // namespace marlowick
