/*
 * Checks the file store that keeps the outbox state beside the main store file. The fixture builds
 * the store in a temporary folder with small limits, and its helpers overwrite the outbox file
 * directly so that loading can be tried on arbitrary text. Saving takes the store's lock and
 * writes pretty, key-sorted JSON without the limits, which load fills back in from the store.
 * Loading a missing file yields a fresh state and writes nothing. Any undecodable or truncated
 * file is refused and left exactly as it was.
 */
#include <gtest/gtest.h>

#include "companion/CompanionOutboxStore.h"
#include "companion/CompanionTesting.h"
#include "platform/Files.h"

namespace marlowick {
namespace {

using namespace companiontest;
using wire::testing::tombstone;

class CompanionOutboxStoreTest : public TemporaryFolder {
 protected:
  // Limits come from the store, not the file, so every expected state below takes its limits from
  // store_.limits().
  CompanionOutboxStore store_ =
      CompanionOutboxStore::besideStore(storePath(), {.maxPendingEvents = 7, .maxPendingBytes = 900});
  const std::filesystem::path& file() const { return store_.url(); }
  void write(std::string_view text) const { overwrite(file(), text); }
  // Returns "loaded" when loading succeeds and the refusal message otherwise, as the tests below
  // compare it.
  std::string loadRefusal() const { return companiontest::loadRefusal(store_); }
};

CompanionOutboxState busyState() {
  CompanionOutboxState state;
  // Every saved field gets a non-default value, so a round trip that drops or confuses any field
  // shows up as an inequality.
  state.nextSequence = 12;
  state.acknowledgedThroughSequence = 9;
  state.pending = {upsertOf("local:a", 10), tombstone(11, "github:o/r#2")};
  state.publishedPlans = {{"local:a", wirePlan("local:a")}};
  state.inFlightBatchID = "b_7";
  state.inFlightThroughSequence = 11;
  state.attempt = 2;
  state.nextAttemptAt = at(1769850000);
  state.lastError = "Relay returned 503 for /api/companion/v1/events";
  state.pausedReason = CompanionPublisherPause::publisherRevoked;
  state.needsResync = true;
  state.resyncFromSequence = 4;
  state.lastCursor = "c_3";
  state.lastAcceptedAt = at(1769849000);
  return state;
}

TEST_F(CompanionOutboxStoreTest, WithoutAFileLoadsTheFreshStateAndWritesNothing) {
  EXPECT_EQ(file(), storePath().parent_path() / "companion-outbox.json");
  CompanionOutboxState loaded = store_.load();
  EXPECT_EQ(loaded, (CompanionOutboxState{.limits = store_.limits()}));
  EXPECT_EQ(loaded.nextSequence, 1);
  EXPECT_EQ(loaded.acknowledgedThroughSequence, 0);
  // Loading a missing file must not even create the folder.
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(CompanionOutboxStoreTest, SavesEveryFieldButTheLimitsAndReadsThemBack) {
  CompanionOutboxState state = busyState();
  store_.save(store_.lock(), state);
  // The file holds no limits, so the loaded state carries the store's limits rather than
  // busyState's.
  state.limits = store_.limits();
  EXPECT_EQ(store_.load(), state);
  // Only the file and its lock remain: the temporary was renamed into place.
  EXPECT_EQ(folderEntries(file()), (std::vector<std::string>{"companion-outbox.json", "companion-outbox.json.lock"}));

  std::string text = files::readFile(file());
  EXPECT_EQ(text.find("limits"), std::string::npos);
  EXPECT_NE(text.find(R"("lastError" : "Relay returned 503 for /api/companion/v1/events")"), std::string::npos);
  EXPECT_NE(text.find(R"("nextAttemptAt" : "2026-01-31T09:00:00Z")"), std::string::npos);
}

TEST_F(CompanionOutboxStoreTest, WritesTheFreshStateAsPrettySortedWireJSON) {
  // Reset writes the fresh state with sorted keys, two-space indent and a spaced colon, leaving
  // absent optional fields out entirely.
  store_.reset(store_.lock());
  EXPECT_EQ(files::readFile(file()),
            "{\n"
            "  \"acknowledgedThroughSequence\" : 0,\n"
            "  \"attempt\" : 0,\n"
            "  \"needsResync\" : false,\n"
            "  \"nextSequence\" : 1,\n"
            "  \"pending\" : [],\n"
            "  \"publishedPlans\" : {},\n"
            "  \"schemaVersion\" : 1\n"
            "}");
  store_.save(store_.lock(), busyState());
  // A reset after a save discards everything, and loading then gives the fresh state.
  store_.reset(store_.lock());
  EXPECT_EQ(store_.load(), (CompanionOutboxState{.limits = store_.limits()}));
}

TEST_F(CompanionOutboxStoreTest, ReadsMissingAndNullKeysAsTheirDefaultsAndIgnoresOthers) {
  write(R"({"nextSequence": 5})");
  CompanionOutboxState expected{.nextSequence = 5, .limits = store_.limits()};
  EXPECT_EQ(store_.load(), expected);

  // Null values read as their defaults just as missing keys do, and an unknown key is ignored.
  write(R"({"nextSequence": 5, "attempt": null, "pending": null, "lastError": null, "future": [1, 2]})");
  EXPECT_EQ(store_.load(), expected);
}

TEST_F(CompanionOutboxStoreTest, RefusesANewerSchemaAndReadsOlderOnes) {
  // The schema check comes before any other decoding: the refusal names the version even though
  // pending is not a list.
  write(R"({"schemaVersion": 2, "pending": "not even a list"})");
  EXPECT_EQ(loadRefusal(), "companion outbox schema 2 is newer than this app supports");
  write(R"({"schemaVersion": 0})");
  // An older version loads and keeps the number it was read with.
  EXPECT_EQ(store_.load().schemaVersion, 0);
}

TEST_F(CompanionOutboxStoreTest, RefusesWhatItCannotDecodeAndLeavesTheFileAsItIs) {
  std::string event = wire::CompanionWire::encode(upsertOf("local:a", 1));
  // Each text breaks one rule: empty, not JSON, a non-object top level, an unknown pause reason, a
  // string for a number, a fractional sequence, and a timestamp in the wrong form. The last two
  // are a valid event with its closing brace swapped for an extra key, and a plan missing its
  // fields.
  for (const std::string& text : std::vector<std::string>{
           std::string(""),
           std::string("not json"),
           std::string("[]"),
           std::string(R"({"pausedReason": "paused"})"),
           std::string(R"({"attempt": "2"})"),
           std::string(R"({"nextSequence": 1.5})"),
           std::string(R"({"nextAttemptAt": "2026-01-31 09:00:00"})"),
           // The wire's strict decoders apply to events and plans.
           R"({"pending": [)" + event.substr(0, event.size() - 1) + R"(, "extra": 1}]})",
           R"({"publishedPlans": {"local:a": {"planID": "local:a"}}})",
       }) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_NE(loadRefusal(), "loaded");
    // A refused load leaves the file byte-for-byte as written.
    EXPECT_EQ(files::readFile(file()), text);
  }
}

TEST_F(CompanionOutboxStoreTest, ATruncatedFileIsRefusedUntouched) {
  store_.save(store_.lock(), busyState());
  std::string whole = files::readFile(file());
  // Cuts spread over the whole file, and every cut near its end.
  std::vector<std::size_t> lengths;
  // Lengths every 23 bytes up to 24 short of the end, then each of the last 24 lengths; the whole
  // file is never among them.
  for (std::size_t length = 0; length + 24 < whole.size(); length += 23) lengths.push_back(length);
  for (std::size_t length = whole.size() - 24; length < whole.size(); ++length) lengths.push_back(length);
  for (std::size_t length : lengths) {
    std::string truncated = whole.substr(0, length);
    write(truncated);
    ASSERT_NE(loadRefusal(), "loaded") << "at " << length << " bytes";
    ASSERT_EQ(files::readFile(file()), truncated);
  }
}

TEST_F(CompanionOutboxStoreTest, SavingCreatesTheFoldersOnTheWay) {
  // Constructed from a path rather than through besideStore, the file goes exactly at that path.
  CompanionOutboxStore deep(root() / "a" / "b" / "outbox.json");
  deep.save(deep.lock(), busyState());
  EXPECT_TRUE(std::filesystem::exists(root() / "a" / "b" / "outbox.json"));
}

}  // namespace
}  // namespace marlowick
