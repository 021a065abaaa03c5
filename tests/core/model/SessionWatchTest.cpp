/*
 * Checks SessionWatch JSON and the helpers for the cannot-watch status. codexWatch fills every
 * required field and sets offset to the uint64 maximum, so the largest unsigned value must be
 * written and read back exactly. Decoding must refuse a format whose case differs, a key that is
 * misnamed and therefore missing, and a negative offset. The substring checks show that watchState
 * style puts spaces around each colon.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/model/SessionWatch.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

SessionWatch codexWatch() {
  SessionWatch watch;
  watch.runID = "R1";
  watch.sourcePath = "/home/a/.codex/sessions/s.jsonl";
  watch.format = SessionFormat::codex;
  watch.sessionID = "S1";
  // The maximum 64-bit value checks that offsets are kept in full width.
  watch.offset = std::numeric_limits<std::uint64_t>::max();
  watch.fileIdentity = "2049:131";
  watch.anchor = std::string(64, 'a');
  // status is a plain string, copied from the kWaiting constant.
  watch.status = std::string(SessionWatchStatus::kWaiting);
  return watch;
}

TEST(SessionWatchTest, JsonRoundTripLeavesAbsentOptionalsOut) {
  auto watch = codexWatch();
  std::string text = json::encode(std::vector<SessionWatch>{watch}, json::JsonStyle::watchState());
  // Absent optionals must not appear anywhere in the text.
  for (const char* key : {"agentID", "lastObservedAt", "lastSummary"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // In watchState style the offset is written as a bare integer with " : " between key and value.
  EXPECT_NE(text.find("\"offset\" : 18446744073709551615"), std::string::npos) << text;
  EXPECT_NE(text.find("\"format\" : \"codex\""), std::string::npos) << text;
  EXPECT_EQ(json::decodeText<std::vector<SessionWatch>>(text), std::vector<SessionWatch>{watch});

  // Switches to the other format and fills every optional, so each of them must round-trip too.
  watch.format = SessionFormat::claude;
  watch.agentID = "agent-7";
  watch.lastObservedAt = timestamp::fromUnixSeconds(std::int64_t{1700000000});
  watch.lastSummary = "Using tool: Read";
  EXPECT_EQ(json::decodeText<SessionWatch>(json::encode(watch, json::JsonStyle::watchState())), watch);
}

TEST(SessionWatchTest, DecodingRefusesUnknownFormatsAndMissingKeys) {
  auto text = json::encode(codexWatch(), json::JsonStyle::store());
  // Replaces the first occurrence of from in the store-style text, giving one targeted change per
  // case.
  auto swap = [&](std::string from, std::string to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // Format names are matched case-sensitively.
  EXPECT_THROW(json::decodeText<SessionWatch>(swap("\"codex\"", "\"Codex\"")), json::DecodeError);
  // Renaming the key leaves anchor missing, so decoding throws and does not skip the unknown key.
  EXPECT_THROW(json::decodeText<SessionWatch>(swap("\"anchor\"", "\"anchors\"")), json::DecodeError);
  // The unsigned offset refuses a negative value.
  EXPECT_THROW(json::decodeText<SessionWatch>(swap("18446744073709551615", "-1")), json::DecodeError);
}

TEST(SessionWatchTest, CannotWatchStatus) {
  // cannotWatch prefixes the given reason with "Cannot watch: ".
  auto status = SessionWatchStatus::cannotWatch("Conflict: source must be a regular file");
  EXPECT_EQ(status, "Cannot watch: Conflict: source must be a regular file");
  EXPECT_TRUE(SessionWatchStatus::isCannotWatch(status));
  // isCannotWatch must reject other status constants such as kRecovered.
  EXPECT_FALSE(SessionWatchStatus::isCannotWatch(SessionWatchStatus::kRecovered));
}

}  // namespace
}  // namespace marlowick
