/*
 * Checks how ProgressEvent and RegistrationRetry are read from and written to stored JSON, along
 * with the helpers that build them: run-end type names, fresh-ID copies and the retry identifier.
 * Text is decoded with json::decodeText and written with modeltest::storeText, and the round-trip
 * tests require the written text to match the input byte for byte. Required keys such as evidence,
 * or a numeric issueNumber, make decoding throw json::DecodeError when they are missing, null or
 * of the wrong type, while an optional key set to null reads the same as an absent one.
 */
#include <gtest/gtest.h>

#include "core/model/ModelTesting.h"
#include "core/model/ProgressEvent.h"
#include "core/model/RegistrationRetry.h"

namespace marlowick {
namespace {

using modeltest::at;
using modeltest::storeText;

TEST(ProgressEventJson, RequiredKeysOnlyRoundTripExactly) {
  constexpr const char* kText =
      R"({"id":"E1","type":"run_started","planID":"P","evidence":[],"createdAt":"2026-01-01T00:00:00Z"})";
  ProgressEvent event = json::decodeText<ProgressEvent>(kText);
  EXPECT_EQ(event, (ProgressEvent{"E1", "run_started", "P", {}, {}, {}, {}, at("2026-01-01T00:00:00Z")}));
  EXPECT_FALSE(event.requestSignature);
  // Exact equality shows that absent optionals are left out and that the keys come back in the
  // input's order.
  EXPECT_EQ(storeText(event), kText);

  // An explicit null runID must decode to the same event as one with no runID key.
  ProgressEvent withNull = json::decodeText<ProgressEvent>(
      R"({"id":"E1","type":"run_started","planID":"P","runID":null,"evidence":[],"createdAt":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(withNull, event);
}

TEST(ProgressEventJson, FullEventRoundTripsAndEvidenceIsRequired) {
  ProgressEvent event{"E2", "todo_updated", "P", "R", "t1", "done", {"ctest ok"}, at("2026-01-01T00:00:00Z")};
  // requestSignature is outside the aggregate list and is set separately; the key check below
  // shows it is written last, after createdAt.
  event.requestSignature = std::string(64, 'a');
  std::string text = storeText(event);
  EXPECT_EQ(modeltest::keysOf(text), (std::vector<std::string>{"id", "type", "planID", "runID", "todoID", "message",
                                                               "evidence", "createdAt", "requestSignature"}));
  EXPECT_EQ(json::decodeText<ProgressEvent>(text), event);
  // evidence is required even though it may be empty, so leaving it out throws.
  EXPECT_THROW(json::decodeText<ProgressEvent>(
                   R"({"id":"E","type":"activity","planID":"P","createdAt":"2026-01-01T00:00:00Z"})"),
               json::DecodeError);
  // A null evidence also throws, unlike the null runID accepted above.
  EXPECT_THROW(json::decodeText<ProgressEvent>(
                   R"({"id":"E","type":"activity","planID":"P","evidence":null,"createdAt":"2026-01-01T00:00:00Z"})"),
               json::DecodeError);
}

// A run's end is named after its status in the wire's words.
TEST(ProgressEventType, RunEndsCarryTheWireStatus) {
  const std::pair<RunStatus, const char*> cases[] = {
      {RunStatus::finished, "run_finished"},
      {RunStatus::failed, "run_failed"},
      {RunStatus::waitingForUser, "run_waiting_for_user"},
      {RunStatus::paused, "run_paused"},
      {RunStatus::interrupted, "run_interrupted"},
  };
  // Each case expects the "run_" prefix followed by the status's wire name, for example
  // waitingForUser becomes run_waiting_for_user.
  for (auto [status, type] : cases) EXPECT_EQ(ProgressEventType::runEnded(status), type);
}

TEST(ProgressEvent, NewEntriesKeepTheirFieldsUnderAFreshID) {
  ProgressEvent given{"old", ProgressEventType::ownerChanged, "P", "R", "t1", "human",
                      {"e"}, at("2026-01-01T00:00:00Z")};
  // withNewID copies the given event, and two calls on the same input must produce different
  // 36-character ids.
  ProgressEvent first = ProgressEvent::withNewID(given);
  ProgressEvent second = ProgressEvent::withNewID(given);
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_NE(first.id, second.id);
  // Putting the old id back must make the copy equal to the original, which proves that no other
  // field changed.
  first.id = given.id;
  EXPECT_EQ(first, given);
}

TEST(RegistrationRetry, IdentifierKeepsTheRepositoryByteForByte) {
  const std::tuple<const char*, std::int64_t, const char*> cases[] = {
      {"octo/app", 7, "github:octo/app#7"},
      {"Octo/App", 7, "github:Octo/App#7"},
      {" octo/app", -3, "github: octo/app#-3"},
  };
  for (auto [repository, number, id] : cases) {
    // The id is "github:" + repository + "#" + number, with no trimming or case folding; a leading
    // space and a negative number such as -3 stay as written.
    EXPECT_EQ(RegistrationRetry::make(repository, number, "u", "r", at("2026-01-01T00:00:00Z")).id, id);
  }
}

TEST(RegistrationRetryJson, StoredIdentifierIsKept) {
  // The stored id deliberately disagrees with repository and issueNumber, and the slashes are
  // written escaped as \/.
  constexpr const char* kText = R"({"id":"github:other\/repo#1","repository":"octo\/app","issueNumber":7,)"
                                R"("issueURL":"https:\/\/github.com\/octo\/app\/issues\/7","reason":"Conflict: boom",)"
                                R"("createdAt":"2026-01-01T00:00:00Z"})";
  RegistrationRetry retry = json::decodeText<RegistrationRetry>(kText);
  // Decoding unescapes \/ and keeps the stored id instead of rebuilding it from the other fields.
  EXPECT_EQ(retry.id, "github:other/repo#1");
  // Writing escapes the slashes again, so the round trip is exact.
  EXPECT_EQ(storeText(retry), kText);
  // An issueNumber given as the string "7" instead of a number is refused.
  EXPECT_THROW(json::decodeText<RegistrationRetry>(
                   R"({"id":"x","repository":"o/r","issueNumber":"7","issueURL":"u","reason":"r",)"
                   R"("createdAt":"2026-01-01T00:00:00Z"})"),
               json::DecodeError);
}

}  // namespace
}  // namespace marlowick
