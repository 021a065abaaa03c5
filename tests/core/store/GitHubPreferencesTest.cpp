/*
 * Tests the GitHub settings file kept beside a store: reading it with defaults when it is absent,
 * the requireEnabled gate, decode errors for damaged text, and save, which checks the repository
 * before an atomic write. The fixture derives the settings path from storePath() and writes raw
 * text there, so each test controls the bytes that read and requireEnabled see. A missing file
 * must read as enabled with an empty default repository and must not cause any folder to be made.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "core/model/StoreError.h"
#include "core/store/GitHubPreferences.h"
#include "platform/Files.h"
#include "support/StoreFixture.h"

namespace marlowick {
namespace {

namespace fs = std::filesystem;

class GitHubPreferencesTest : public StoreFixture {
 protected:
  // Derived from StoreFiles of the store path, so the test of url() checks it against this same
  // derivation.
  fs::path settings() const { return StoreFiles(storePath()).githubSettings(); }
  void writeSettings(std::string_view text) {
    // The parent folder is made first because the atomic write needs the folder to exist already.
    fs::create_directories(settings().parent_path());
    files::writeAtomically(settings(), text);
  }
};

// Reading and gating a store with no settings file must both pass and leave root_ absent, so
// neither may create folders or files.
TEST_F(GitHubPreferencesTest, MissingFilePassesAndCreatesNothing) {
  EXPECT_EQ(GitHubPreferences::url(storePath()), settings());
  EXPECT_EQ(GitHubPreferences::read(storePath()), (GitHubPreferences{.enabled = true, .defaultRepository = ""}));
  EXPECT_NO_THROW(GitHubPreferences::requireEnabled(storePath()));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(GitHubPreferencesTest, GateFollowsTheFile) {
  // A file saying disabled makes the gate throw a conflict StoreError whose text points the user
  // to the settings and says local tracking still works.
  writeSettings(R"({"enabled": false, "defaultRepository": ""})");
  try {
    GitHubPreferences::requireEnabled(storePath());
    ADD_FAILURE() << "disabled GitHub passed the gate";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::conflict);
    EXPECT_STREQ(error.what(),
                 "Conflict: GitHub is disabled in Marlowick Settings \u2192 GitHub. Local tracking remains available.");
  }

  // An unknown member such as "theme" is accepted, and enabled true opens the gate again.
  writeSettings(R"({"enabled": true, "defaultRepository": "o/r", "theme": "dark"})");
  EXPECT_NO_THROW(GitHubPreferences::requireEnabled(storePath()));
}

TEST_F(GitHubPreferencesTest, DamagedFileBlocksWithItsOwnError) {
  // Three damaged inputs: defaultRepository missing, enabled of the wrong type, and cut-off JSON.
  // Read and the gate both rethrow the decode error instead of falling back to the defaults.
  for (const char* text : {R"({"enabled": true})", R"({"enabled": "no", "defaultRepository": ""})", "{"}) {
    SCOPED_TRACE(text);
    writeSettings(text);
    EXPECT_THROW(GitHubPreferences::read(storePath()), json::DecodeError);
    EXPECT_THROW(GitHubPreferences::requireEnabled(storePath()), json::DecodeError);
  }

  fs::remove(settings());
  // With a folder at the file's path, the failure is a std::system_error from reading, not a
  // decode error.
  fs::create_directories(settings());  // a folder where the file should be cannot be read
  EXPECT_THROW(GitHubPreferences::requireEnabled(storePath()), std::system_error);
}

TEST_F(GitHubPreferencesTest, SaveChecksTheRepositoryThenWritesAtomically) {
  GitHubPreferences preferences{.enabled = false, .defaultRepository = "orvendale/marlowick"};
  preferences.save(storePath());
  // The saved JSON escapes the slash, so the search looks for the "\/" form.
  EXPECT_NE(files::readFile(settings()).find(R"("orvendale\/marlowick")"), std::string::npos);
  EXPECT_EQ(GitHubPreferences::read(storePath()), preferences);

  // Each refused repository comes with the exact message save must throw; both are checked before
  // anything is written.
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
      GitHubPreferences{.enabled = true, .defaultRepository = c.repository}.save(storePath());
      ADD_FAILURE() << "saved";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
    // After each refusal the file still holds the earlier save, which shows the repository is
    // checked before the write.
    EXPECT_EQ(GitHubPreferences::read(storePath()), preferences);
  }

  // Default preferences save and read back equal, so the defaults round-trip through the file.
  GitHubPreferences{}.save(storePath());
  EXPECT_EQ(GitHubPreferences::read(storePath()), GitHubPreferences{});
}

}  // namespace
}  // namespace marlowick
