#include <gtest/gtest.h>

#include <system_error>

#include "core/store/GitHubPreferences.h"
#include "core/store/StoreError.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

class GitHubPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fs::temp_directory_path() / ("marlowick-prefs-" + crypto::newUUID()); }
  void TearDown() override { fs::remove_all(root_); }

  fs::path store() const { return root_ / "Marlowick" / "store-v3.json"; }
  fs::path settings() const { return root_ / "Marlowick" / "github-settings.json"; }
  void writeSettings(std::string_view text) {
    fs::create_directories(settings().parent_path());
    files::writeAtomically(settings(), text);
  }

  fs::path root_;
};

TEST_F(GitHubPreferencesTest, MissingFilePassesAndCreatesNothing) {
  EXPECT_EQ(GitHubPreferences::url(store()), settings());
  EXPECT_EQ(GitHubPreferences::read(store()), (GitHubPreferences{.enabled = true, .defaultRepository = ""}));
  EXPECT_NO_THROW(GitHubPreferences::requireEnabled(store()));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(GitHubPreferencesTest, GateFollowsTheFile) {
  writeSettings(R"({"enabled": false, "defaultRepository": ""})");
  try {
    GitHubPreferences::requireEnabled(store());
    ADD_FAILURE() << "disabled GitHub passed the gate";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::conflict);
    EXPECT_STREQ(error.what(),
                 "Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains available.");
  }

  writeSettings(R"({"enabled": true, "defaultRepository": "o/r", "theme": "dark"})");
  EXPECT_NO_THROW(GitHubPreferences::requireEnabled(store()));
}

TEST_F(GitHubPreferencesTest, DamagedFileBlocksWithItsOwnError) {
  for (const char* text : {R"({"enabled": true})", R"({"enabled": "no", "defaultRepository": ""})", "{"}) {
    SCOPED_TRACE(text);
    writeSettings(text);
    EXPECT_THROW(GitHubPreferences::read(store()), json::DecodeError);
    EXPECT_THROW(GitHubPreferences::requireEnabled(store()), json::DecodeError);
  }

  fs::remove(settings());
  fs::create_directories(settings());  // a folder where the file should be cannot be read
  EXPECT_THROW(GitHubPreferences::requireEnabled(store()), std::system_error);
}

TEST_F(GitHubPreferencesTest, SaveChecksTheRepositoryThenWritesAtomically) {
  GitHubPreferences preferences{.enabled = false, .defaultRepository = "orvendale/marlowick"};
  preferences.save(store());
  EXPECT_NE(files::readFile(settings()).find(R"("orvendale\/marlowick")"), std::string::npos);
  EXPECT_EQ(GitHubPreferences::read(store()), preferences);

  const struct {
    const char* repository;
    const char* message;
  } refused[] = {
      {"a/b/c", "use an issue URL, not a repository or pull request"},
      {"orvendale/mar lowick", "use a complete HTTPS GitHub issue URL"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.repository);
    try {
      GitHubPreferences{.enabled = true, .defaultRepository = c.repository}.save(store());
      ADD_FAILURE() << "saved";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_EQ(GitHubPreferences::read(store()), preferences);
  }

  GitHubPreferences{}.save(store());
  EXPECT_EQ(GitHubPreferences::read(store()), GitHubPreferences{});
}

}  // namespace
}  // namespace marlowick
