/*
 * Checks the push payload's decoding rules through table-driven edits of one valid generic
 * payload. The first two tests pin what the visible title and body and the detailed planTitle may
 * contain. The third walks the remaining rules and, where a row breaks two, shows which is
 * reported first. The last pins the exact compact encoding, including a schemaVersion of 1 that
 * the fixture never sets, and round-trips a payload with every optional field set.
 */
#include <gtest/gtest.h>

#include "wire/WireTesting.h"
#include "wire/push/CompanionPushPattern.h"
#include "wire/push/CompanionPushPayload.h"

namespace marlowick::wire {
namespace {

using boost::json::array;
using boost::json::object;
using testing::at;
using testing::expectRefusals;
using testing::lengthMessage;
using testing::patternMessage;

const std::string kDecoded = "decoded";
const std::string kTitle = "title must not contain a path, an @, or a URL scheme";
const std::string kBody = "body must not contain a path, an @, or a URL scheme";
const std::string kPlanTitle = "planTitle must not look like a path, a drive letter, a URL, or contain \"..\"";
const std::string kPlanTitleRule = "planTitle is required exactly when preview is detailed";
const std::string kTTL = "ttlSeconds out of range";

// A valid generic payload with no planTitle, which generic previews require, and no optional
// fields.
CompanionPushPayload payload() {
  return {.jobID = "job_1",
          .planID = "local:plan-1",
          .category = CompanionAttentionCategory::blocked,
          .preview = CompanionNotificationPreview::generic,
          .title = "Agent is blocked",
          .body = "A plan needs your answer",
          .path = "/app/plans/local:plan-1",
          .sentAt = at(1769850000)};
}

// The IDs are ep_0, ep_1 and so on, distinct and accepted by the episode pattern, as the
// 20-episode row shows.
array episodes(std::size_t count) {
  array ids;
  for (std::size_t i = 0; i < count; ++i) ids.emplace_back("ep_" + std::to_string(i));
  return ids;
}

// Payloads whose title or body text is `text`.
std::vector<testing::EditCase> visibleTextCases(const char* name, const std::string& text, bool refused) {
  // Each text yields two cases, one for title and one for body, so both fields are shown to share
  // the rule.
  return {{name, [text](object& o) { o["title"] = text; }, refused ? kTitle : kDecoded},
          {name, [text](object& o) { o["body"] = text; }, refused ? kBody : kDecoded}};
}

TEST(CompanionPushPayload, VisibleTextsHoldNoPathAddressOrLink) {
  std::vector<testing::EditCase> cases;
  // The word http alone, digits around a colon and a dotted version all pass. Any slash, a drive
  // path, any @, and http: or https: fail, even inside a word or with nothing after the colon.
  for (auto [text, refused] : std::initializer_list<std::pair<const char*, bool>>{
           {"Waiting on you", false},
           {"Reply over http now", false},
           {"3:30 meeting: ship it", false},
           {"Version 1.2 ready.", false},
           {"Fix src/main.cpp", true},
           {"C:\\Users\\ana", true},
           {"Ping ana@example.org", true},
           {"Ask @ana", true},
           {"see http:example", true},
           {"see https:example", true},
           {"see xhttps: too", true},
           {"https://example.org", true},
           {"trailing /", true},
       }) {
    for (testing::EditCase& c : visibleTextCases(text, text, refused)) cases.push_back(std::move(c));
  }
  expectRefusals(payload(), cases);
}

TEST(CompanionPushPayload, PlanTitleLooksLikeNoPathOrLink) {
  std::vector<testing::EditCase> cases;
  // Unlike title and body, planTitle allows an inner slash, an @ and a bare scheme mention. It
  // fails on a leading path or ~/, a path after whitespace, a drive letter, a scheme followed by
  // //, and any "..", an ellipsis included.
  for (auto [title, refused] : std::initializer_list<std::pair<const char*, bool>>{
           {"Release 2.4.1", false},
           {"Input/output cleanup", false},
           {"Ask ana@example.org", false},
           {"Mention http: scheme", false},
           {"~/notes", true},
           {"/etc/passwd", true},
           {"Open ~/notes", true},
           {"Open\t/tmp", true},
           {"Copy to D:\\work", true},
           {"D:\\work", true},
           {"See https://example.org", true},
           {"See http://x", true},
           {"Wait...", true},
           {"a..b", true},
       }) {
    cases.push_back({title,
                     [title = title](object& o) {
                       // The detailed preview makes planTitle required, so its content rule is
                       // reached.
                       o["preview"] = "detailed";
                       o["planTitle"] = title;
                     },
                     refused ? kPlanTitle : kDecoded});
  }
  expectRefusals(payload(), cases);
}

TEST(CompanionPushPayload, RefusalsInOrder) {
  // The long tail makes this ID fail the episode pattern while the list itself stays valid.
  const std::string longEpisode = "ep_" + std::string(65, 'e');
  const std::string appPath = std::string(CompanionPushPattern::appPath);
  // Unless named for an order, each row breaks one rule. A path must start with /app/ and may hold
  // route characters but no query or "..", and its 300 code point cap is checked before the
  // pattern. ttlSeconds runs from 0 to 2419200, which is 28 days of 86400 seconds.
  expectRefusals(
      payload(),
      {
          {"generic without plan title", [](object&) {}, kDecoded},
          {"generic with plan title", [](object& o) { o["planTitle"] = "Ship it"; }, kPlanTitleRule},
          {"detailed without plan title", [](object& o) { o["preview"] = "detailed"; }, kPlanTitleRule},
          {"detailed with null plan title",
           [](object& o) {
             // A null planTitle counts as missing.
             o["preview"] = "detailed";
             o["planTitle"] = nullptr;
           },
           kPlanTitleRule},
          {"schema 2 before everything",
           [](object& o) {
             // schemaVersion is checked first, ahead of the bad jobID and the empty title.
             o["schemaVersion"] = 2;
             o["jobID"] = "x";
             o["title"] = "";
           },
           "unsupported schemaVersion 2"},
          {"bad job", [](object& o) { o["jobID"] = "job_"; },
           patternMessage("jobID", "job_", CompanionPushPattern::jobID)},
          {"20 episodes", [](object& o) { o["episodeIDs"] = episodes(20); }, kDecoded},
          {"empty episodes", [](object& o) { o["episodeIDs"] = array(); }, kDecoded},
          {"21 episodes, one malformed",
           [](object& o) {
             // The count bound wins over the malformed fourth entry.
             o["episodeIDs"] = episodes(21);
             o["episodeIDs"].as_array()[3] = "bad";
           },
           "episodeIDs must contain at most 20 entries"},
          {"repeat before malformed",
           [](object& o) {
             // Uniqueness is checked before the item patterns, so the repeat is reported even
             // though the first item is malformed.
             o["episodeIDs"] = array{"bad", "ep_1", "ep_1"};
           },
           "episodeIDs must be unique"},
          {"malformed episode",
           [&](object& o) {
             o["episodeIDs"] = array{"ep_1", longEpisode};
           },
           patternMessage("episodeIDs item", longEpisode, CompanionPushPattern::episodeID)},
          {"issue 0", [](object& o) { o["planID"] = "github:acme/repo#0"; }, "planID"},
          {"GitHub plan", [](object& o) { o["planID"] = "github:acme/repo#7"; }, kDecoded},
          {"unknown category", [](object& o) { o["category"] = "urgent"; },
           "cannot initialize from invalid value \"urgent\""},
          {"empty title", [](object& o) { o["title"] = ""; }, lengthMessage("title", 1, 80, 0)},
          {"80 title", [](object& o) { o["title"] = std::string(80, 't'); }, kDecoded},
          {"81 title", [](object& o) { o["title"] = std::string(81, 't'); }, lengthMessage("title", 1, 80, 81)},
          {"empty body", [](object& o) { o["body"] = ""; }, lengthMessage("body", 1, 160, 0)},
          {"160 body", [](object& o) { o["body"] = std::string(160, 'b'); }, kDecoded},
          {"161 body", [](object& o) { o["body"] = std::string(161, 'b'); }, lengthMessage("body", 1, 160, 161)},
          {"title before body",
           [](object& o) {
             // With both fields bad, the title's content rule is reported before the body's
             // length.
             o["title"] = "a/b";
             o["body"] = "";
           },
           kTitle},
          {"empty plan title",
           [](object& o) {
             // planTitle's length bound is 1...200 code points.
             o["preview"] = "detailed";
             o["planTitle"] = "";
           },
           lengthMessage("planTitle", 1, 200, 0)},
          {"bare app path", [](object& o) { o["path"] = "/app/"; }, kDecoded},
          {"app path of routes", [](object& o) { o["path"] = "/app/plans/github:acme/7/todos/x_1.2~%20#a"; }, kDecoded},
          {"apps", [](object& o) { o["path"] = "/apps/x"; }, patternMessage("path", "/apps/x", appPath)},
          {"other root", [](object& o) { o["path"] = "/admin"; }, patternMessage("path", "/admin", appPath)},
          {"query", [](object& o) { o["path"] = "/app/x?y=1"; }, patternMessage("path", "/app/x?y=1", appPath)},
          {"two dots", [](object& o) { o["path"] = "/app/../admin"; }, "path must not contain \"..\""},
          {"300 path", [](object& o) { o["path"] = "/app/" + std::string(295, 'p'); }, kDecoded},
          {"301 path before pattern", [](object& o) { o["path"] = "/xyz/" + std::string(296, 'p'); },
           "path must be at most 300 code points"},
          {"ttl 0", [](object& o) { o["ttlSeconds"] = 0; }, kDecoded},
          {"ttl 28 days", [](object& o) { o["ttlSeconds"] = 2419200; }, kDecoded},
          {"ttl -1", [](object& o) { o["ttlSeconds"] = -1; }, kTTL},
          {"ttl over", [](object& o) { o["ttlSeconds"] = 2419201; }, kTTL},
          {"delivery", [](object& o) { o["deliveryID"] = "del_1"; }, kDecoded},
          {"bad delivery", [](object& o) { o["deliveryID"] = "del_"; },
           patternMessage("deliveryID", "del_", CompanionPushPattern::deliveryID)},
          {"extra key", [](object& o) { o["url"] = "x"; }, testing::unknownField("url")},
      });
}

TEST(CompanionPushPayload, EncodesAndRoundTrips) {
  // Keys are sorted, and schemaVersion 1 appears even though payload() never sets it.
  EXPECT_EQ(CompanionWire::encode(payload()),
            R"({"body":"A plan needs your answer","category":"blocked","jobID":"job_1",)"
            R"("path":"/app/plans/local:plan-1","planID":"local:plan-1","preview":"generic","schemaVersion":1,)"
            R"("sentAt":"2026-01-31T09:00:00Z","title":"Agent is blocked"})");
  CompanionPushPayload full = payload();
  full.preview = CompanionNotificationPreview::detailed;
  full.planTitle = "Ship the wire";
  // An empty but present episode list is encoded as [], not left out.
  full.episodeIDs = std::vector<std::string>{};
  full.ttlSeconds = 60;
  full.deliveryID = "del_1";
  EXPECT_NE(CompanionWire::encode(full).find(R"("episodeIDs":[])"), std::string::npos);
  testing::expectRoundTrip(payload());
  testing::expectRoundTrip(full);
}

}  // namespace
}  // namespace marlowick::wire
