/*
 * Checks StoreSnapshot, the single JSON document that holds every stored record list together with
 * the schema version and settings. The plans, runs, events and outbox lists are required. The
 * snapshot's other keys fall back to defaults when missing or null, while reportingVerifications
 * and issueCreations stay optional, so an empty list is kept apart from an absent one. A single
 * undecodable record fails the whole document. kFullDocument mixes older and current record
 * shapes, and its test traces how legacy plan fields become a GitHub connection on read and are
 * written back in one current shape.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/model/ModelTesting.h"
#include "core/model/StoreSnapshot.h"

namespace marlowick {
namespace {

using modeltest::at;
using modeltest::storeText;

// Only the four required lists are given; everything else takes its default, such as schemaVersion
// 1 and askAtSessionStart false.
TEST(StoreSnapshotJson, FourListDocumentReadsDefaults) {
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(R"({"plans":[],"runs":[],"events":[],"outbox":[]})");
  EXPECT_EQ(snapshot, StoreSnapshot{});
  EXPECT_EQ(snapshot.schemaVersion, 1);
  EXPECT_FALSE(snapshot.trackingSettings.askAtSessionStart);
  EXPECT_FALSE(snapshot.reportingVerifications);
  EXPECT_FALSE(snapshot.issueCreations);
  // Defaulted keys like registrationRetries and sessionTracking are still written, but the two
  // optional lists are left out.
  EXPECT_EQ(storeText(snapshot),
            R"({"plans":[],"runs":[],"events":[],"outbox":[],"registrationRetries":[],"schemaVersion":1,)"
            R"("trackingSettings":{"askAtSessionStart":false},"sessionTracking":[]})");
}

// A null for one of the snapshot's own keys reads as its default, whereas a null record list, such
// as runs, throws in the failure cases below.
TEST(StoreSnapshotJson, NullsOfTheSnapshotsOwnKeysReadAsDefaults) {
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"registrationRetries":null,"schemaVersion":null,)"
      R"("trackingSettings":null,"sessionTracking":null,"reportingVerifications":null,"issueCreations":null})");
  EXPECT_EQ(snapshot, StoreSnapshot{});
}

TEST(StoreSnapshotJson, OptionalListsKeepAbsentApartFromEmpty) {
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"reportingVerifications":[],"schemaVersion":5})");
  ASSERT_TRUE(snapshot.reportingVerifications);
  EXPECT_TRUE(snapshot.reportingVerifications->empty());
  EXPECT_FALSE(snapshot.issueCreations);
  // The only other difference from the compared snapshot is the empty verification list, so
  // present-but-empty must compare unequal to absent.
  EXPECT_NE(snapshot, (StoreSnapshot{.schemaVersion = 5}));
  std::string text = storeText(snapshot);
  EXPECT_NE(text.find(R"("reportingVerifications":[])"), std::string::npos);
  EXPECT_EQ(text.find("issueCreations"), std::string::npos);
}

TEST(StoreSnapshotJson, LargestSchemaVersionSurvivesExactly) {
  StoreSnapshot snapshot = json::decodeText<StoreSnapshot>(
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":9223372036854775807})");
  EXPECT_EQ(snapshot.schemaVersion, INT64_MAX);
  EXPECT_NE(storeText(snapshot).find(R"("schemaVersion":9223372036854775807,)"), std::string::npos);
}

TEST(StoreSnapshotJson, AnyUnreadableRecordFailsTheWholeDocument) {
  // The cases are, in order: outbox missing, plans missing, null runs, trackingSettings without
  // askAtSessionStart, schemaVersion as a string, schemaVersion one past INT64_MAX, a tracking
  // entry without updatedAt, an unknown decision, an unknown plan source, an outbox event without
  // evidence, a verification without its times, and issueCreations as an object.
  const char* cases[] = {
      R"({"plans":[],"runs":[],"events":[]})",
      R"({"runs":[],"events":[],"outbox":[]})",
      R"({"plans":[],"runs":null,"events":[],"outbox":[]})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"trackingSettings":{}})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":"5"})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"schemaVersion":9223372036854775808})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],)"
      R"("sessionTracking":[{"client":"codex","sessionID":"s","decision":"pending"}]})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],)"
      R"("sessionTracking":[{"client":"codex","sessionID":"s","decision":"maybe","updatedAt":"2026-01-01T00:00:00Z"}]})",
      R"({"plans":[{"id":"P","title":"T","todos":[],"source":"gitlab"}],"runs":[],"events":[],"outbox":[]})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[{"id":"E","type":"x","planID":"P","createdAt":"2026-01-01T00:00:00Z"}]})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"reportingVerifications":[{"id":"V","client":"codex"}]})",
      R"({"plans":[],"runs":[],"events":[],"outbox":[],"issueCreations":{}})",
  };
  for (const char* text : cases) EXPECT_THROW(json::decodeText<StoreSnapshot>(text), json::DecodeError) << text;
}

TEST(SessionTracking, IdentifierJoinsWithoutEscaping) {
  // The id is client and sessionID joined by one colon with nothing escaped, so a colon inside the
  // session ID stays as it is.
  EXPECT_EQ((SessionTracking{"codex", "abc"}.id()), "codex:abc");
  EXPECT_EQ((SessionTracking{"codex", "a:b"}.id()), "codex:a:b");
  // The three empty braces leave the record's middle optionals absent, and the expected text has
  // no key for any of them.
  SessionTracking bare{"claude", "s1", SessionTrackingDecision::declined, {}, {}, {}, at("2026-01-01T00:00:00Z")};
  EXPECT_EQ(storeText(bare),
            R"({"client":"claude","sessionID":"s1","decision":"declined","updatedAt":"2026-01-01T00:00:00Z"})");
}

// One document holding every kind of record, written the way older and current versions wrote them.
constexpr const char* kFullDocument = R"({
  "schemaVersion": 5,
  "plans": [
    {"id": "local:L1", "title": "Local work", "revision": 3, "updatedAt": "2026-04-01T09:00:00Z", "github": null,
     "workspacePath": "/home/me/app", "creationRequestKey": "req-1", "nextTodoID": "t2",
     "source": "local", "repository": "", "issueNumber": 0, "issueURL": "",
     "todos": [
       {"id": "t1", "description": "Write it", "acceptance": "builds", "status": "completed", "evidence": ["ok"],
        "revision": 2, "owner": "agent", "assignedRunID": "R1", "updatedAt": "2026-04-01T08:59:00Z",
        "evidenceRecords": [{"text": "ok", "source": "task_update", "runID": "R1", "recordedAt": "2026-04-01T08:59:00Z"}]},
       {"id": "t2", "description": "Pick a name", "status": "blocked", "parentID": "t1", "stage": "Design",
        "owner": "human", "blockerReason": "needs a decision",
        "ask": {"text": "Which name?", "kind": "decide", "options": ["alpha", "beta"], "where": "docs/names.md"}},
       {"id": "t3", "description": "Skip me", "status": "skipped", "skipReason": "not needed", "futureKey": true}
     ]},
    {"id": "github:octo/app#12", "title": "Issue work", "todos": [], "revision": 1,
     "updatedAt": "2026-04-02T10:00:00Z", "archivedAt": "2026-04-03T00:00:00Z",
     "github": {"issueURL": "https://github.com/octo/app/issues/12", "repository": "octo/app", "issueNumber": 12,
                "generation": "GEN-1", "lastSyncedProgressHash": "f00d", "lastSyncedAt": "2026-04-02T11:00:00Z",
                "lastCommentURL": "https://github.com/octo/app/issues/12#issuecomment-1", "syncError": "rate limited",
                "activeSyncID": "SYNC-1", "syncLeaseUntil": "2026-04-02T11:05:00Z"},
     "source": "local", "repository": "ignored/when-github-present"},
    {"id": "github:old/repo#4", "title": "Legacy", "todos": [{"id": "x", "description": "Old todo"}],
     "source": "github", "repository": "old/repo", "issueNumber": 4,
     "issueURL": "https://github.com/old/repo/issues/4", "lastSyncedProgressHash": "beef"},
    {"id": "github:older/repo#5", "title": "Older still", "todos": []}
  ],
  "runs": [
    {"id": "R1", "planID": "local:L1", "agent": "codex", "sessionID": "S1", "repositoryPath": "/home/me/app",
     "status": "waiting_for_user", "startedAt": "2026-04-01T08:00:00Z", "endedAt": "2026-04-01T09:00:00Z",
     "lastActivityAt": "2026-04-01T09:00:00Z", "lastTaskUpdateAt": "2026-04-01T08:59:00Z", "currentTodoID": "t2",
     "handoff": {"reason": "decision", "summary": "Need a name", "unresolvedTodoIDs": ["t2"],
                 "ask": {"text": "Which name?", "kind": "decide", "options": ["alpha", "beta"]}}},
    {"id": "R2", "planID": "local:L1", "agent": "claude", "sessionID": "S1", "repositoryPath": "/home/me/app",
     "status": "finished", "startedAt": "2026-04-01T08:10:00Z", "endedAt": "2026-04-01T08:20:00Z",
     "lastActivityAt": "2026-04-01T08:20:00Z", "resumesRunID": "R0", "agentID": "sub-7", "parentRunID": "R1",
     "handoff": {"reason": "completed", "summary": "done", "unresolvedTodoIDs": [],
                 "resolvedAt": "2026-04-01T08:30:00Z"}},
    {"id": "R3", "planID": "github:octo/app#12", "agent": "codex", "sessionID": "S3", "repositoryPath": "/r",
     "status": "active", "startedAt": "2026-04-02T10:00:00Z", "lastActivityAt": "2026-04-02T10:00:00Z",
     "handoff": null}
  ],
  "events": [
    {"id": "E1", "type": "run_started", "planID": "local:L1", "runID": "R1", "evidence": [],
     "createdAt": "2026-04-01T08:00:00Z"},
    {"id": "E2", "type": "todo_updated", "planID": "local:L1", "runID": "R1", "todoID": "t1", "message": "done",
     "evidence": ["ok"], "createdAt": "2026-04-01T08:59:00Z",
     "requestSignature": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    {"id": "E2:next", "type": "next_task_selected", "planID": "local:L1", "runID": "R1", "todoID": "t2",
     "message": null, "evidence": [], "createdAt": "2026-04-01T08:59:00Z"}
  ],
  "outbox": [
    {"id": "E9", "type": "activity", "planID": "github:octo/app#12", "evidence": [], "createdAt": "2026-04-02T10:30:00Z"}
  ],
  "registrationRetries": [
    {"id": "github:octo/app#13", "repository": "octo/app", "issueNumber": 13,
     "issueURL": "https://github.com/octo/app/issues/13", "reason": "Conflict: plan title is required",
     "createdAt": "2026-04-02T12:00:00Z"}
  ],
  "trackingSettings": {"askAtSessionStart": true},
  "sessionTracking": [
    {"client": "codex", "sessionID": "S1", "decision": "accepted", "planID": "local:L1", "runID": "R1",
     "creationRequestKey": "req-1", "updatedAt": "2026-04-01T08:00:00Z"},
    {"client": "claude", "sessionID": "S9", "decision": "pending", "planID": null, "updatedAt": "2026-04-01T07:00:00Z"}
  ],
  "reportingVerifications": [
    {"id": "V1", "client": "codex", "createdAt": "2026-04-01T07:00:00Z", "expiresAt": "2026-04-01T07:10:00Z",
     "verifiedAt": "2026-04-01T07:02:00Z", "sessionID": "S1", "planID": "local:L1", "runID": "R1"},
    {"id": "V2", "client": "claude", "createdAt": "2026-04-01T07:00:00Z", "expiresAt": "2026-04-01T07:10:00Z",
     "canceledAt": "2026-04-01T07:01:00Z"}
  ],
  "issueCreations": [
    {"id": "IC1", "planID": "local:L1", "repository": "octo/app", "title": "Local work",
     "body": "### Marlowick progress\n\n- [x] Write it", "planRevision": 3, "createdAt": "2026-04-01T09:30:00Z",
     "attemptedAt": "2026-04-01T09:31:00Z"}
  ],
  "unknownTopLevelKey": {"ignored": true}
})";

// Every null in the store text must be a local plan's "github".
void expectNullsOnlyAsLocalGitHub(const boost::json::value& value, const std::string& path) {
  // Any null reached here is a failure, because the only permitted null is skipped before
  // recursion.
  if (value.is_null()) {
    ADD_FAILURE() << "null at " << path;
  } else if (value.is_array()) {
    // Array indices are appended to the path, for example plans[2].
    const auto& array = value.get_array();
    for (std::size_t i = 0; i < array.size(); ++i)
      expectNullsOnlyAsLocalGitHub(array[i], path + "[" + std::to_string(i) + "]");
  } else if (value.is_object()) {
    for (const auto& member : value.get_object()) {
      bool isPlanGitHub = path.starts_with("plans[") && path.find('.') == std::string::npos && member.key() == "github";
      if (isPlanGitHub && member.value().is_null()) {
        // A null github is allowed only when that same plan writes source "local"; continue skips
        // recursing into the null.
        EXPECT_EQ(value.at("source"), "local") << path;
        continue;
      }
      // Builds dotted paths such as runs[2].handoff so a failure names the exact place.
      expectNullsOnlyAsLocalGitHub(member.value(), (path.empty() ? "" : path + ".") + std::string(member.key()));
    }
  }
}

TEST(StoreSnapshotJson, FullDocumentRoundTripsAndObeysTheKeyRules) {
  // Decode, write, decode again: both snapshots must match, and writing the second must give
  // identical text, so the stored form is a fixed point.
  StoreSnapshot first = json::decodeText<StoreSnapshot>(kFullDocument);
  std::string text = storeText(first);
  StoreSnapshot second = json::decodeText<StoreSnapshot>(text);
  EXPECT_EQ(second, first);
  EXPECT_EQ(storeText(second), text);

  // What was read.
  ASSERT_EQ(first.plans.size(), 4u);
  EXPECT_EQ(first.plans[0].source(), PlanSource::local);
  EXPECT_EQ(first.plans[0].nextTodo(), &first.plans[0].todos[1]);
  // The stored ask key "where" is read into the location field, and the written check below shows
  // no "location" key appears.
  EXPECT_EQ(first.plans[0].todos[1].ask->location, "docs/names.md");
  // When a github object is present, it supplies the connection, and the plan's own source and
  // repository keys are not used.
  EXPECT_EQ(first.plans[1].github->repository, "octo/app");
  EXPECT_TRUE(first.plans[1].isArchived());
  // The legacy plan's top-level issue fields are gathered into a connection whose generation is
  // "legacy:" followed by the plan id, and the old progress hash is carried over.
  EXPECT_EQ(first.plans[2].github, (GitHubConnection{"https://github.com/old/repo/issues/4", "old/repo", 4,
                                                     "legacy:github:old/repo#4", "beef"}));
  // A plan with no updatedAt reads as distantPast, which is written back as the string checked
  // further down.
  EXPECT_EQ(first.plans[2].updatedAt, timestamp::distantPast());
  // Even a plan with no source or issue keys gets a legacy connection whose generation is built
  // from its id.
  EXPECT_EQ(first.plans[3].github->generation, "legacy:github:older/repo#5");
  EXPECT_EQ(first.runs[0].handoff->openAsk()->text, "Which name?");
  // R2's handoff has resolvedAt, so its ask is no longer open.
  EXPECT_FALSE(first.runs[1].handoff->openAsk());
  // R3's null handoff reads as absent.
  EXPECT_FALSE(first.runs[2].handoff);
  EXPECT_EQ(first.events[1].requestSignature->size(), 64u);
  EXPECT_TRUE(first.trackingSettings.askAtSessionStart);
  EXPECT_EQ(first.sessionTracking[1].id(), "claude:S9");
  ASSERT_TRUE(first.reportingVerifications && first.issueCreations);
  EXPECT_EQ(first.reportingVerifications->size(), 2u);
  EXPECT_EQ(first.issueCreations->front().planRevision, 3);

  // What was written.
  boost::json::value written = json::parse(text);
  // The top-level keys come out in this fixed order, and the unknown top-level key is dropped.
  EXPECT_EQ(
      modeltest::keysOf(text),
      (std::vector<std::string>{"plans", "runs", "events", "outbox", "registrationRetries", "schemaVersion",
                                "trackingSettings", "sessionTracking", "reportingVerifications", "issueCreations"}));
  expectNullsOnlyAsLocalGitHub(written, "");
  // Every plan writes these ten keys, local plans included.
  for (const auto& plan : written.at("plans").as_array()) {
    for (const char* key : {"id", "title", "todos", "revision", "updatedAt", "github", "source", "repository",
                            "issueNumber", "issueURL"}) {
      EXPECT_TRUE(plan.as_object().contains(key)) << key;
    }
  }
  EXPECT_EQ(written.at("plans").at(2).at("updatedAt"), "0001-01-01T00:00:00Z");
  // Plan 1 is written with source github and the connection's repository, replacing the values
  // that were read.
  EXPECT_EQ(written.at("plans").at(1).at("source"), "github");
  EXPECT_EQ(written.at("plans").at(1).at("repository"), "octo/app");
  EXPECT_EQ(written.at("plans").at(2).at("github").at("generation"), "legacy:github:old/repo#4");
  EXPECT_FALSE(written.at("plans").at(0).at("todos").at(1).at("ask").as_object().contains("location"));
  // R3 keeps only its eight required keys once the null handoff is dropped.
  EXPECT_EQ(written.at("runs").at(2).as_object().size(), 8u);
  EXPECT_EQ(text.find("futureKey"), std::string::npos);
  EXPECT_EQ(text.find("unknownTopLevelKey"), std::string::npos);
  // Every slash must be escaped; the text starts with '{', so slash is never zero and slash - 1 is
  // always in range.
  for (std::size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 1)) {
    ASSERT_EQ(text[slash - 1], '\\') << "unescaped slash at " << slash;
  }
}

}  // namespace
}  // namespace marlowick
