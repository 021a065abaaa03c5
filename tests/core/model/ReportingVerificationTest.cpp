/*
 * Checks ReportingVerification: make starts a waiting test with a fresh 36-character id and a
 * 600-second expiry, status turns its timestamps into a user-facing line, and the record must
 * survive encoding in each JSON style. waitingTest pins the id so that encoded text can be
 * compared exactly. In status, canceledAt outranks both verification and expiry, verifiedAt
 * outranks expiry, and the expiry instant itself already counts as expired.
 */
#include <gtest/gtest.h>

#include "core/model/ReportingVerification.h"
#include "platform/Json.h"

namespace marlowick {
namespace {

// A fixed start time keeps the encoded createdAt and expiresAt strings predictable.
const Timestamp kBegan = timestamp::fromUnixSeconds(std::int64_t{1700000000});

ReportingVerification waitingTest() {
  auto test = ReportingVerification::make("claude", kBegan);
  // Replaces the random id from make so the store-style text below can be compared literally.
  test.id = "0C9E8F7A-1111-4222-8333-444455556666";
  return test;
}

TEST(ReportingVerificationTest, MakeStartsATenMinuteWaitingTest) {
  auto test = ReportingVerification::make("anything", kBegan);
  EXPECT_EQ(test.id.size(), 36u);
  EXPECT_EQ(test.client, "anything");
  EXPECT_EQ(test.createdAt, kBegan);
  // The expiry is always createdAt plus 600 seconds.
  EXPECT_EQ(test.expiresAt, kBegan + std::chrono::seconds(600));
  EXPECT_FALSE(test.verifiedAt || test.sessionID || test.planID || test.runID || test.canceledAt);
  // Every call to make draws its own id, even with the same arguments.
  EXPECT_NE(ReportingVerification::make("anything", kBegan).id, test.id);
}

TEST(ReportingVerificationTest, Status) {
  auto test = waitingTest();
  auto expiry = test.expiresAt;
  // One microsecond before expiresAt the test is still waiting; at exactly expiresAt it has
  // expired, so the bound is exclusive.
  EXPECT_EQ(test.status(expiry - std::chrono::microseconds(1)), "Waiting for the agent to report");
  EXPECT_EQ(test.status(expiry), "Expired \u2014 start a new test");

  // Once verifiedAt is set, status reports verified even 48 hours past expiry.
  test.verifiedAt = kBegan + std::chrono::seconds(30);
  auto verified = test.status(expiry + std::chrono::hours(48));
  // Only the prefix is fixed; the rest of the text varies, so the test checks only that something
  // follows it.
  EXPECT_TRUE(verified.starts_with("Agent report verified ")) << verified;
  EXPECT_GT(verified.size(), std::string("Agent report verified ").size());

  // A cancel wins over an earlier verification, and it wins even when status is asked at kBegan,
  // before canceledAt, so the cancel time is never compared with now.
  test.canceledAt = expiry + std::chrono::hours(1);
  EXPECT_EQ(test.status(kBegan), "Canceled");
}

TEST(ReportingVerificationTest, JsonLeavesAbsentOptionalsOut) {
  auto test = waitingTest();
  std::string text = json::encode(test, json::JsonStyle::store());
  // Store style is compact, keeps the key order id, client, createdAt, expiresAt, and leaves every
  // absent optional out.
  EXPECT_EQ(text, R"({"id":"0C9E8F7A-1111-4222-8333-444455556666","client":"claude",)"
                  R"("createdAt":"2023-11-14T22:13:20Z","expiresAt":"2023-11-14T22:23:20Z"})");
  EXPECT_EQ(json::decodeText<ReportingVerification>(text), test);

  // Explicit nulls for all five optionals read as absent.
  auto withNulls = json::decodeText<ReportingVerification>(
      R"({"id":"A","client":"codex","createdAt":"2023-11-14T22:13:20Z","expiresAt":"2023-11-14T22:23:20Z",)"
      R"("verifiedAt":null,"sessionID":null,"planID":null,"runID":null,"canceledAt":null})");
  EXPECT_FALSE(withNulls.verifiedAt || withNulls.sessionID || withNulls.planID || withNulls.runID ||
               withNulls.canceledAt);
  // expiresAt is required, so a record without it throws.
  EXPECT_THROW(
      json::decodeText<ReportingVerification>(R"({"id":"A","client":"codex","createdAt":"2023-11-14T22:13:20Z"})"),
      json::DecodeError);
}

TEST(ReportingVerificationTest, FullRecordRoundTripsAndEveryFieldCounts) {
  auto test = waitingTest();
  test.verifiedAt = kBegan + std::chrono::seconds(60);
  test.sessionID = "S1";
  test.planID = "local:P";
  test.runID = "R1";
  // The cli style reads back with the default date handling, while mcp-style text is read back
  // only when decodeText is given DateReading::secondsSince2001.
  EXPECT_EQ(json::decodeText<ReportingVerification>(json::encode(test, json::JsonStyle::cli())), test);
  EXPECT_EQ(json::decodeText<ReportingVerification>(json::encode(test, json::JsonStyle::mcp()),
                                                    {.dates = json::DateReading::secondsSince2001}),
            test);

  auto canceled = test;
  canceled.canceledAt = kBegan + std::chrono::seconds(90);
  // canceledAt takes part in equality, so the round trip below also proves that it is written.
  EXPECT_NE(canceled, test);
  EXPECT_EQ(json::decodeText<ReportingVerification>(json::encode(canceled, json::JsonStyle::store())), canceled);
}

}  // namespace
}  // namespace marlowick
