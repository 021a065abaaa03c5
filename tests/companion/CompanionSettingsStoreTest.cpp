#include <gtest/gtest.h>

#include <stdexcept>

#include "companion/CompanionSettingsStore.h"
#include "companion/CompanionTesting.h"
#include "platform/Files.h"

namespace marlowick {
namespace {

using namespace companiontest;

class CompanionSettingsStoreTest : public TemporaryFolder {
 protected:
  CompanionSettingsStore store_ = CompanionSettingsStore::besideStore(storePath());
  const std::filesystem::path& file() const { return store_.url(); }
  void write(std::string_view text) const { overwrite(file(), text); }
  std::string loadRefusal() const { return companiontest::loadRefusal(store_); }
};

const CompanionPublisherSettings kDefaults{};

TEST_F(CompanionSettingsStoreTest, WithoutAFileLoadsTheDefaultsAndWritesNothing) {
  EXPECT_EQ(file(), storePath().parent_path() / "companion-publisher.json");
  CompanionPublisherSettings loaded = store_.load();
  EXPECT_EQ(loaded, kDefaults);
  EXPECT_EQ(loaded.schemaVersion, 1);
  EXPECT_FALSE(loaded.enabled);
  EXPECT_FALSE(loaded.isPaired());
  EXPECT_TRUE(loaded.sharing.includesAskText);
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(CompanionSettingsStoreTest, MissingAndNullKeysTakeTheirDefaults) {
  for (std::string_view text : {R"({})", R"({"enabled": null, "includesAskText": null, "sharedPlanIDs": null,
                                            "relayBaseURL": null, "schemaVersion": null})"}) {
    write(text);
    EXPECT_EQ(store_.load(), kDefaults) << text;
  }
  write(R"({"includesAskText": false, "sharedPlanIDs": ["b", "a", "b"]})");
  CompanionPublisherSettings loaded = store_.load();
  EXPECT_FALSE(loaded.sharing.includesAskText);
  EXPECT_EQ(loaded.sharing.sharedPlanIDs, (std::set<std::string>{"a", "b"}));
}

TEST_F(CompanionSettingsStoreTest, AFileItCannotDecodeFailsEveryReaderAndStaysAsItIs) {
  for (std::string_view text : {R"({"enabled": "yes"})", R"({"sharedPlanIDs": "a"})", R"({"schemaVersion": 1.5})",
                                R"({"enabled": true, "relayBaseURL": "https://relay.exa)", "", "[]", "enabled"}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_NE(loadRefusal(), "loaded");
    EXPECT_THROW(store_.update([](CompanionPublisherSettings& s) { s.enabled = true; }), json::DecodeError);
    EXPECT_EQ(files::readFile(file()), text);
  }
}

TEST_F(CompanionSettingsStoreTest, WritesSortedPrettyJSONWithUnescapedSlashesAndNoAbsentKeys) {
  CompanionPublisherSettings settings;
  settings.enabled = true;
  settings.relayBaseURL = "https://relay.example/base";
  settings.share("local:b");
  settings.share("github:o/r#2");
  settings.share("a");
  settings.setEvidenceSummaries(true, "local:b");
  store_.save(settings);
  std::string first = files::readFile(file());
  EXPECT_EQ(first,
            "{\n"
            "  \"enabled\" : true,\n"
            "  \"evidenceSummaryPlanIDs\" : [\n"
            "    \"local:b\"\n"
            "  ],\n"
            "  \"includesAskText\" : true,\n"
            "  \"relayBaseURL\" : \"https://relay.example/base\",\n"
            "  \"schemaVersion\" : 1,\n"
            "  \"sharedPlanIDs\" : [\n"
            "    \"a\",\n"
            "    \"github:o/r#2\",\n"
            "    \"local:b\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(store_.load(), settings);
  store_.save(store_.load());
  EXPECT_EQ(files::readFile(file()), first);
  // The lock stays beside the file; no temporary does.
  EXPECT_EQ(folderEntries(file()),
            (std::vector<std::string>{"companion-publisher.json", "companion-publisher.json.lock"}));
}

TEST_F(CompanionSettingsStoreTest, AnUpdateKeepsAnyVersionAndDropsUnknownKeys) {
  write(R"({"schemaVersion": 7, "enabled": false, "colour": "teal"})");
  CompanionPublisherSettings saved = store_.update([](CompanionPublisherSettings& s) { s.enabled = true; });
  EXPECT_EQ(saved.schemaVersion, 7);
  EXPECT_TRUE(saved.enabled);
  std::string text = files::readFile(file());
  EXPECT_NE(text.find("\"schemaVersion\" : 7"), std::string::npos);
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(store_.load(), saved);
}

TEST_F(CompanionSettingsStoreTest, AnUpdateWhoseChangeThrowsWritesNothing) {
  write(R"({"enabled":true})");
  EXPECT_THROW(store_.update([](CompanionPublisherSettings& s) {
    s.enabled = false;
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(files::readFile(file()), R"({"enabled":true})");
}

TEST_F(CompanionSettingsStoreTest, SavingCreatesTheFoldersOnTheWay) {
  CompanionSettingsStore deep(root() / "x" / "y" / "settings.json");
  deep.save(kDefaults);
  EXPECT_EQ(deep.load(), kDefaults);
}

TEST(CompanionPublisherSettings, SharingChangesTouchOnlyWhatTheySay) {
  CompanionPublisherSettings settings;
  settings.share("p2");
  settings.share("p1");
  settings.setEvidenceSummaries(true, "p1");
  settings.setEvidenceSummaries(true, "p3");
  EXPECT_EQ(settings.sharedPlanIDsSorted(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(settings.sharing.isShared("p1"));
  EXPECT_TRUE(settings.sharing.includesEvidenceSummaries("p3"));

  settings.setEvidenceSummaries(false, "p3");
  EXPECT_FALSE(settings.sharing.includesEvidenceSummaries("p3"));
  settings.setEvidenceSummaries(false, "p1");
  EXPECT_TRUE(settings.sharing.isShared("p1"));

  settings.setEvidenceSummaries(true, "p2");
  settings.unshare("p2");
  EXPECT_FALSE(settings.sharing.isShared("p2"));
  EXPECT_FALSE(settings.sharing.includesEvidenceSummaries("p2"));
}

TEST(CompanionPublisherSettings, IsPairedWithARelayAndWellFormedIdentities) {
  struct Case {
    const char* name;
    std::optional<std::string> relay, workspace, publisher;
    bool paired;
  } cases[] = {
      {"complete", "https://relay.example", "ws_1", "pub_1", true},
      {"an empty relay URL still counts", "", "ws_1", "pub_1", true},
      {"no relay", std::nullopt, "ws_1", "pub_1", false},
      {"workspace without its prefix", "https://relay.example", "1", "pub_1", false},
      {"no workspace", "https://relay.example", std::nullopt, "pub_1", false},
      {"publisher with a line break", "https://relay.example", "ws_1", "pub_1\n", false},
      {"no publisher", "https://relay.example", "ws_1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    CompanionPublisherSettings settings{
        .relayBaseURL = c.relay, .workspaceID = c.workspace, .publisherID = c.publisher};
    EXPECT_EQ(settings.isPaired(), c.paired) << c.name;
  }
}

TEST(CompanionSharingConfig, ItsOwnFormRequiresAllThreeKeys) {
  CompanionSharingConfig sharing{.sharedPlanIDs = {"a"}, .evidenceSummaryPlanIDs = {"b"}, .includesAskText = false};
  EXPECT_EQ(json::decodeText<CompanionSharingConfig>(json::encode(sharing, json::JsonStyle::wire())), sharing);
  EXPECT_THROW(json::decodeText<CompanionSharingConfig>(R"({"sharedPlanIDs": [], "evidenceSummaryPlanIDs": []})"),
               json::DecodeError);
  EXPECT_THROW(json::decodeText<CompanionSharingConfig>(
                   R"({"sharedPlanIDs": [], "evidenceSummaryPlanIDs": [], "includesAskText": "yes"})"),
               json::DecodeError);
}

}  // namespace
}  // namespace marlowick
