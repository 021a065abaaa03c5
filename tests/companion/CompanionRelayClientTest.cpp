#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>

#include "LookAlike.h"
#include "companion/CompanionURLSessionRelayClient.h"
#include "fakes/FakeRelay.h"
#include "wire/CompanionWire.h"

namespace marlowick {
namespace {

using fakes::FakeRelay;
using fakes::ScriptedAnswer;
using Kind = CompanionRelayError::Kind;
using testing::fullwidth;
using testing::mathematicalBold;

// The error a call throws; fails the test when it returns.
template <class Call>
CompanionRelayError relayError(Call&& call) {
  try {
    call();
  } catch (const CompanionRelayError& error) {
    return error;
  }
  ADD_FAILURE() << "no relay error";
  return CompanionRelayError::transport("none");
}

wire::CompanionPublishBatch baselineBatch(std::string batchID, std::int64_t sequence) {
  wire::CompanionResyncBaselineEvent baseline;
  baseline.eventID = "ev_" + std::to_string(sequence);
  baseline.sequence = sequence;
  baseline.sourceUpdatedAt = timestamp::fromUnixSeconds(std::int64_t{1'700'000'000});
  baseline.resyncID = "rs_1";
  return wire::CompanionPublishBatch::make("ws_fake", "pub_fake", std::move(batchID), {baseline});
}

// The text with one of the invisible characters between every two of its
// characters, in turn: on a terminal it reads as the text itself.
std::string splitByZeroWidth(const std::string& text) {
  const char* const kZeroWidth[] = {"\u200b", "\u200c", "\u200d", "\u2060", "\ufeff"};
  std::string split;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) split += kZeroWidth[i % std::size(kZeroWidth)];
    split += text[i];
  }
  return split;
}

TEST(CompanionRelayClientTest, RelayURLsAreNormalised) {
  struct Case {
    std::string given;
    std::string baseURL;
    std::string origin;
  };
  const Case cases[] = {
      {"  HTTPS://relay.example.com:8443/ ", "HTTPS://relay.example.com:8443/api/companion/v1",
       "https://relay.example.com:8443"},
      {"https://relay.example.com/api/companion/v1/", "https://relay.example.com/api/companion/v1",
       "https://relay.example.com"},
      {"https://Relay.Example.com/mw//", "https://Relay.Example.com/mw/api/companion/v1", "https://Relay.Example.com"},
      {"http://localhost:8080", "http://localhost:8080/api/companion/v1", "http://localhost:8080"},
      {"http://127.4.5.6", "http://127.4.5.6/api/companion/v1", "http://127.4.5.6"},
      {"http://[::1]:9", "http://[::1]:9/api/companion/v1", "http://[::1]:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    CompanionURLSessionRelayClient client(c.given);
    EXPECT_EQ(client.baseURL(), c.baseURL);
    EXPECT_EQ(client.origin(), c.origin);
  }
}

TEST(CompanionRelayClientTest, UnusableRelayURLsAreRefusedBeforeAnyRequest) {
  const std::string absolute = "Companion sync is not configured: relay URL must be an absolute http(s) URL, got ";
  const std::string plain =
      "Companion sync is not configured: relay URL must use https unless it names this machine (localhost, "
      "127.0.0.0/8 or ::1), got ";
  struct Case {
    std::string given;
    std::string description;
  };
  const Case cases[] = {
      {"ftp://relay.example.com", absolute + "\"ftp://relay.example.com\""},
      {"relay.example.com", absolute + "\"relay.example.com\""},
      {" https:// ", absolute + "\" https:// \""},
      {"https://relay.example.com/a b", absolute + "\"https://relay.example.com/a b\""},
      {"https://relay.example.com/?key=1", absolute + "\"https://relay.example.com/?key=1\""},
      {"https://relay.example.com?", absolute + "\"https://relay.example.com?\""},
      {"https://relay.example.com/#top", absolute + "\"https://relay.example.com/#top\""},
      // User info would hold a password: the message masks it.
      {"https://me:hunter2@relay.example.com/", absolute + "\"https://***@relay.example.com/\""},
      {"http://relay.example.com", plain + "\"http://relay.example.com\""},
      {"http://10.0.0.1:80", plain + "\"http://10.0.0.1:80\""},
      {"http://127.0.0.1.example.com", plain + "\"http://127.0.0.1.example.com\""},
      {"http://localhost.example.com", plain + "\"http://localhost.example.com\""},
      {"http://[::2]", plain + "\"http://[::2]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto error = relayError([&] { CompanionURLSessionRelayClient client(c.given); });
    EXPECT_EQ(error.kind(), Kind::misconfigured);
    EXPECT_FALSE(error.isRetryable());
    EXPECT_EQ(error.what(), c.description);
  }
}

class CompanionRelayClientExchangeTest : public ::testing::Test {
 protected:
  CompanionRelayClientExchangeTest() : session_(HttpSession::Options{.timeout = std::chrono::milliseconds(1500)}) {}

  CompanionURLSessionRelayClient client() { return CompanionURLSessionRelayClient(relay_.url(), session_); }
  std::string token() { return relay_.publisher().token; }

  FakeRelay relay_;
  HttpSession session_;
};

TEST_F(CompanionRelayClientExchangeTest, PublishSendsTheTokenAndTheBatchIDAsIdempotencyKey) {
  auto batch = baselineBatch("b_one", 1);
  auto ack = client().publish(batch, token());
  EXPECT_EQ(ack.acceptedThroughSequence, 1);

  auto sent = relay_.requests("publisher/batches");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token());
  EXPECT_EQ(sent[0].header("Idempotency-Key"), "b_one");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Cache-Control"), "no-store");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(sent[0].body, wire::CompanionWire::encode(batch));
}

TEST_F(CompanionRelayClientExchangeTest, EveryFailureIsClassified) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    Kind kind;
    bool retryable;
    std::string descriptionStart;
    std::optional<double> retryAfter = std::nullopt;
  };
  const std::string hint =
      ". This Mac's sign-in session is missing or expired — run `marlowick companion sign-in --email <address>` and "
      "`marlowick companion verify --code <code>` again, then retry.";
  // The transport refuses one header line of this size, and says it ran out of memory.
  ScriptedAnswer longHeader = ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":1,"cursor":"c_1"})");
  longHeader.headers = {{"X-Padding", std::string(200 * 1024, 'p')}};
  Case cases[] = {
      {"rate limited", ScriptedAnswer::rateLimited("120"), Kind::http, true, "Relay returned 429 rate_limited", 120},
      {"server error with a past date", ScriptedAnswer::rateLimited("Mon, 01 Jan 2001 00:00:00 GMT", 503), Kind::http,
       true, "Relay returned 503 rate_limited", 0},
      {"unreadable error body", ScriptedAnswer::raw(400, "<html>"), Kind::http, false, "Relay returned HTTP 400"},
      {"csrf with a message", ScriptedAnswer::raw(403, R"({"error":"csrf_rejected","message":"stale"})"), Kind::http,
       false, "Relay returned 403 csrf_rejected (stale)" + hint},
      {"csrf without a message", ScriptedAnswer::error(403, "csrf_rejected"), Kind::http, false,
       "Relay returned 403 csrf_rejected" + hint},
      {"redirect", ScriptedAnswer::redirect(relay_.url() + "/api/companion/v1/elsewhere"), Kind::http, false,
       "Relay returned HTTP 302"},
      {"empty success", ScriptedAnswer::raw(204, ""), Kind::malformedResponse, true,
       "Relay response could not be read: the answer to POST publisher/batches is not JSON"},
      {"wrong shape", ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":"x","cursor":"c_1"})"),
       Kind::malformedResponse, true,
       "Relay response could not be read: the answer to POST publisher/batches has a value of the wrong type at "
       "acceptedThroughSequence"},
      {"dropped connection", ScriptedAnswer::dropped(), Kind::transport, true, "Relay unreachable: "},
      {"a header too long", longHeader, Kind::transport, true,
       "Relay unreachable: the answer has a header line over 102400 bytes"},
      {"slow answer", ScriptedAnswer::slow(std::chrono::milliseconds(5000)), Kind::transport, true,
       "Relay unreachable: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_.script("POST", "publisher/batches", c.answer);
    auto error = relayError([&] { client().publish(baselineBatch("b_x", 1), token()); });
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.isRetryable(), c.retryable);
    EXPECT_TRUE(std::string_view(error.what()).starts_with(c.descriptionStart)) << error.what();
    if (c.descriptionStart.ends_with(")") || c.descriptionStart.ends_with("retry.")) {
      EXPECT_EQ(error.what(), c.descriptionStart);
    }
    EXPECT_EQ(error.retryAfter(), c.retryAfter);
  }
  EXPECT_EQ(relay_.requests("publisher/batches").size(), std::size(cases));
  EXPECT_EQ(relay_.requests().size(), std::size(cases)) << "a redirect was followed";
}

TEST_F(CompanionRelayClientExchangeTest, ARetryAfterDateAheadCountsFromNow) {
  std::time_t ahead = std::time(nullptr) + 30;
  char text[64];
  std::tm fields{};
  ::gmtime_r(&ahead, &fields);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields);
  relay_.script("POST", "publisher/batches", ScriptedAnswer::rateLimited(text, 503));
  auto error = relayError([&] { client().publish(baselineBatch("b_x", 1), token()); });
  ASSERT_TRUE(error.retryAfter());
  EXPECT_GT(*error.retryAfter(), 25);
  EXPECT_LE(*error.retryAfter(), 30);
}

TEST_F(CompanionRelayClientExchangeTest, AnUnreachableRelayIsATransportFailure) {
  std::string url;
  {
    FakeRelay gone;
    url = gone.url();
  }
  auto error = relayError([&] { CompanionURLSessionRelayClient(url, session_).publish(baselineBatch("b_x", 1), "t"); });
  EXPECT_EQ(error.kind(), Kind::transport);
}

TEST_F(CompanionRelayClientExchangeTest, AMalformedAnswerNeverQuotesATokenItHolds) {
  const std::string secret = "mwp_" + std::string(50, 'S');
  const std::string bodies[] = {
      R"({"acceptedThroughSequence":1,"cursor":")" + secret + R"("})",
      R"({")" + secret + R"(":1})",
      R"({"acceptedThroughSequence":1,"cursor":"c_1","skippedSequences":[")" + secret + R"("]})",
      "{\"cursor\":\"" + secret,
  };
  for (const auto& body : bodies) {
    relay_.script("POST", "publisher/batches", ScriptedAnswer::raw(200, body));
    auto error = relayError([&] { client().publish(baselineBatch("b_x", 1), token()); });
    EXPECT_EQ(error.kind(), Kind::malformedResponse);
    EXPECT_EQ(std::string(error.what()).find("SSSS"), std::string::npos) << error.what();
  }
}

// The relay's text inside a refusal is shown, but tamed: no control
// character, no credential the request carried, no unbounded length.
TEST_F(CompanionRelayClientExchangeTest, AMalformedAnswerQuotesTheRelaysTextSafely) {
  const std::string prefix =
      "Relay response could not be read: the answer to POST publisher/batches has an invalid value at the top level: ";
  const std::string pattern = " does not match ^c_[A-Za-z0-9_-]{1,64}$";
  auto refusal = [&](const std::string& cursor) {
    relay_.script("POST", "publisher/batches",
                  ScriptedAnswer::raw(200, R"({"acceptedThroughSequence":1,"cursor":")" + cursor + R"("})"));
    return std::string(relayError([&] { client().publish(baselineBatch("b_x", 1), token()); }).what());
  };
  EXPECT_EQ(refusal(R"(c_\u001b]0;x\u0007\u009b)"), prefix + R"(cursor "c_\u001B]0;x\u0007\u009B")" + pattern);
  EXPECT_EQ(refusal("<" + token() + ">"), prefix + R"(cursor "<[redacted]>")" + pattern);
  EXPECT_EQ(refusal("<" + token().substr(4) + ">"), prefix + R"(cursor "<[redacted]>")" + pattern);
  EXPECT_EQ(refusal(splitByZeroWidth(token())), prefix + R"(cursor "[redacted]")" + pattern);

  std::string capped = refusal(std::string(100'000, 'y'));
  EXPECT_TRUE(capped.starts_with(prefix + R"(cursor "yyy)")) << capped;
  EXPECT_TRUE(capped.ends_with("y\u2026")) << capped;
  EXPECT_EQ(wire::CompanionWire::codePointLength(capped), static_cast<std::int64_t>(prefix.size()) + 1000);

  // Credentials as short as a letter are cut out too, and the cutting ends.
  relay_.script("POST", "workspaces",
                ScriptedAnswer::raw(200, R"({"publisherID":"pub_1","publisherToken":"x","workspaceID":"ws d"})"));
  CompanionSessionCredentials tiny{"__Secure-mw_session=d", "d"};
  std::string cut = relayError([&] { client().createWorkspace("Home", false, tiny); }).what();
  EXPECT_TRUE(cut.ends_with(R"(workspaceID "ws [redacted]" [redacted]oes not match ^ws_[A-Za-z0-9_-]{1,64}$)")) << cut;
  EXPECT_EQ(cut.find("[re[redacted]"), std::string::npos) << cut;
}

// The relay's own words in an error body reach the terminal, the outbox file
// and the log, so they are quoted as a malformed answer's are: a credential
// the request carried goes whether the relay echoes it whole, in a long run
// or split by invisible characters; control characters are escaped and the
// length is capped.
TEST_F(CompanionRelayClientExchangeTest, ARelaysErrorMessageIsQuotedSafely) {
  const CompanionSessionCredentials session{"__Secure-mw_session=sess_Q2hhbmdlTWUgUGxlYXNl",
                                            "csrf_aGVsbG8gd29ybGQgYWdhaW4"};
  const std::string cookie = session.cookie.substr(session.cookie.find('=') + 1);
  const std::string& csrf = session.csrfToken;
  const std::string bearer = token();
  const std::string hint =
      ". This Mac's sign-in session is missing or expired — run `marlowick companion sign-in --email <address>` and "
      "`marlowick companion verify --code <code>` again, then retry.";
  struct Case {
    bool withSession;  // else with the publisher token
    std::string message;
    std::string quoted;
  };
  std::vector<Case> cases = {
      {true, "\x1b[2J\x1b[31mbad " + cookie + " " + csrf + "\r\nmarlowick: forged",
       "\\u001B[2J\\u001B[31mbad [redacted] [redacted]\\r\\nmarlowick: forged"},
      {true, "\x7f\u009B2J\x1b]0;" + csrf + "\x07", "\\u007F\\u009B2J\\u001B]0;[redacted]\\u0007"},
      {true, "was " + session.cookie, "was __Secure-mw_session=[redacted]"},
      {true, "tail <" + csrf.substr(4, 16) + "> and <" + cookie.substr(2, 20) + ">",
       "tail <[redacted]> and <[redacted]>"},
      // One character short of a long run: too little of it to matter.
      {true, "tail <" + csrf.substr(4, 15) + ">", "tail <" + csrf.substr(4, 15) + ">"},
      {true, "[" + splitByZeroWidth(csrf) + "] [" + splitByZeroWidth(cookie.substr(0, 16)) + "]",
       "[[redacted]] [[redacted]]"},
      {false, "Bearer " + bearer, "Bearer [redacted]"},
      {false, "no prefix " + bearer.substr(4), "no prefix [redacted]"},
      {false, splitByZeroWidth(bearer), "[redacted]"},
      {false, "other " + splitByZeroWidth("mwq_" + std::string(20, 'q')), "other [redacted]"},
      // Elsewhere they are the relay's text: the error line escapes them.
      {true, "a\u202Eb\u00ADc", "a\u202Eb\u00ADc"},
      // Look-alike forms read as the credential they copy.
      {true, "[" + fullwidth(csrf) + "] [" + fullwidth(cookie) + "]", "[[redacted]] [[redacted]]"},
      {true, "[" + mathematicalBold(csrf) + "] [" + mathematicalBold(cookie) + "]", "[[redacted]] [[redacted]]"},
      {true, "tail <" + fullwidth(csrf.substr(4, 16)) + ">", "tail <[redacted]>"},
      {false, "Bearer " + fullwidth(bearer), "Bearer [redacted]"},
      {false, "no prefix " + mathematicalBold(bearer.substr(4)), "no prefix [redacted]"},
      {false, "other " + fullwidth("mwq_" + std::string(20, 'q')), "other [redacted]"},
      // Elsewhere they stay as the relay wrote them.
      {true, fullwidth("full") + " " + mathematicalBold("bold"), fullwidth("full") + " " + mathematicalBold("bold")},
  };
  // Halves shorter than a long run, split by any format, control or other
  // default-ignorable character, as written or in look-alike forms.
  using Copy = std::string (*)(std::string_view);
  auto halves = [](const std::string& text, const std::string& between, Copy copy) {
    return copy(text.substr(0, text.size() / 2)) + between + copy(text.substr(text.size() / 2));
  };
  for (Copy copy : {+[](std::string_view text) { return std::string(text); }, &fullwidth, &mathematicalBold}) {
    for (const std::string between : {"\u200E", "\u00AD", "\u2063", "\u2066\u2069", "\U000E0001", "\x07", "\u0085",
                                      "\u034F", "\uFE0F", "\u3164", "\U000E0100"}) {
      cases.push_back({true, "[" + halves(csrf, between, copy) + "] [" + halves(cookie, between, copy) + "]",
                       "[[redacted]] [[redacted]]"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    std::string body = boost::json::serialize(boost::json::object{{"error", "csrf_rejected"}, {"message", c.message}});
    std::optional<CompanionRelayError> error;
    if (c.withSession) {
      relay_.script("POST", "workspaces", ScriptedAnswer::raw(403, body));
      error = relayError([&] { client().createWorkspace("Desk", false, session); });
    } else {
      relay_.script("POST", "publisher/batches", ScriptedAnswer::raw(403, body));
      error = relayError([&] { client().publish(baselineBatch("b_x", 1), bearer); });
    }
    EXPECT_EQ(std::string(error->what()), "Relay returned 403 csrf_rejected (" + c.quoted + ")" + hint);
    // Only the description quotes: the body keeps what the relay sent.
    ASSERT_TRUE(error->body());
    EXPECT_EQ(error->body()->message, c.message);
  }

  // Escaping lengthens a message; the cap still holds. A message longer than
  // the contract allows leaves the body unread and the status to speak.
  std::string escapes(500, '\x1b');
  relay_.script("POST", "publisher/batches",
                ScriptedAnswer::raw(403, boost::json::serialize(
                                             boost::json::object{{"error", "csrf_rejected"}, {"message", escapes}})));
  CompanionRelayError capped = relayError([&] { client().publish(baselineBatch("b_x", 1), bearer); });
  std::string expected;
  for (int i = 0; i < 166; ++i) expected += "\\u001B";
  EXPECT_EQ(std::string(capped.what()), "Relay returned 403 csrf_rejected (" + expected + "\\u0\u2026)" + hint);
  EXPECT_EQ(capped.body()->message, escapes);
  relay_.script(
      "POST", "publisher/batches",
      ScriptedAnswer::raw(403, boost::json::serialize(boost::json::object{
                                   {"error", "csrf_rejected"}, {"message", std::string(5000, 'm') + bearer}})));
  EXPECT_EQ(std::string(relayError([&] { client().publish(baselineBatch("b_x", 1), bearer); }).what()),
            "Relay returned HTTP 403");
}

TEST_F(CompanionRelayClientExchangeTest, DeviceRevocationAndLogoutIgnoreTheBody) {
  client().revokeDevice("ws_fake", "dev_phone", token());
  auto revoke = relay_.requests("workspaces/ws_fake/devices/dev_phone");
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0].method, "DELETE");

  relay_.script("POST", "auth/logout", ScriptedAnswer::raw(200, "not json"));
  CompanionSessionCredentials session{"__Secure-mw_session=abc", "csrf"};
  client().logout(session);
  auto logout = relay_.requests("auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("Cookie"), "__Secure-mw_session=abc");
  EXPECT_EQ(logout[0].header("X-MW-CSRF"), "csrf");
  EXPECT_EQ(logout[0].header("Origin"), relay_.url());
  EXPECT_EQ(logout[0].header("Authorization"), std::nullopt);
}

TEST_F(CompanionRelayClientExchangeTest, MalformedIdentifiersAreRefusedBeforeAnyRequest) {
  struct Case {
    std::function<void(CompanionURLSessionRelayClient&)> call;
    std::string message;
  };
  const Case cases[] = {
      {[&](auto& c) { c.revokeDevice("ws_fake", "phone", token()); }, "workspace or device identifier is malformed"},
      {[&](auto& c) { c.revokeDevice("ws_fake/../x", "dev_1", token()); },
       "workspace or device identifier is malformed"},
      {[&](auto& c) { c.syncPreference("ws fake", token(), std::nullopt); }, "invalid workspace ID"},
  };
  for (const auto& c : cases) {
    auto relayClient = client();
    auto error = relayError([&] { c.call(relayClient); });
    EXPECT_EQ(error.kind(), Kind::misconfigured);
    EXPECT_EQ(error.message(), c.message);
  }
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(CompanionRelayClientExchangeTest, TheSyncPreferenceIsReadWithGetAndWrittenWithPut) {
  EXPECT_EQ(client().syncPreference("ws_fake", token(), std::nullopt).intervalMinutes,
            wire::CompanionSyncInterval::fifteen);
  EXPECT_EQ(client().syncPreference("ws_fake", token(), wire::CompanionSyncInterval::thirty).intervalMinutes,
            wire::CompanionSyncInterval::thirty);
  auto sent = relay_.requests("workspaces/ws_fake/sync-preference");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].body, R"({"intervalMinutes":30})");
}

}  // namespace
}  // namespace marlowick

namespace marlowick {
namespace {

TEST_F(CompanionRelayClientExchangeTest, SignInReadsTheWebSessionFromTheVerificationAnswer) {
  auto started = client().startEmailSignIn("person@example.com");
  EXPECT_EQ(started.challengeID, FakeRelay::challengeID);
  EXPECT_EQ(relay_.requests("auth/email/start").at(0).body, R"({"client":"mac","email":"person@example.com"})");

  auto result = client().verifyEmailCode(FakeRelay::challengeID, FakeRelay::signInCode);
  auto issued = relay_.issuedSession();
  ASSERT_TRUE(issued);
  EXPECT_EQ(result.response.accountID, "acc_fake");
  EXPECT_EQ(result.session(), (CompanionSessionCredentials{issued->first, issued->second}));
  auto verify = relay_.requests("auth/email/verify").at(0);
  EXPECT_EQ(verify.header("Authorization"), std::nullopt);
  EXPECT_EQ(verify.header("Cookie"), std::nullopt);
}

TEST_F(CompanionRelayClientExchangeTest, TheCSRFTokenFallsBackToItsCookie) {
  const std::string verified = R"({"accountID":"acc_1","workspaces":[]})";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> cookie;
    std::optional<std::string> csrf;
  };
  const Case cases[] = {
      {"folded cookies and a blank header",
       {{"Set-Cookie", "__Secure-mw_session=s1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Secure, __Secure-mw_csrf=c1"},
        {"X-MW-CSRF", "   "}},
       "__Secure-mw_session=s1",
       "c1"},
      {"header before cookie",
       {{"Set-Cookie", "__Secure-mw_session=s2"}, {"Set-Cookie", "__Secure-mw_csrf=c2"}, {"X-MW-CSRF", " h2\t"}},
       "__Secure-mw_session=s2",
       "h2"},
      {"no session cookie", {{"X-MW-CSRF", "h3"}}, std::nullopt, "h3"},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ScriptedAnswer::raw(200, verified);
    answer.headers = c.headers;
    relay_.script("POST", "auth/email/verify", answer);
    auto result = client().verifyEmailCode("ch_1", "ABCD-EFGH");
    EXPECT_EQ(result.sessionCookie, c.cookie);
    EXPECT_EQ(result.csrfToken, c.csrf);
    EXPECT_EQ(result.session().has_value(), c.cookie && c.csrf);
  }
}

TEST_F(CompanionRelayClientExchangeTest, WorkspaceCreationSendsTheSessionAndReplacePublisherOnlyWhenAsked) {
  client().startEmailSignIn("person@example.com");
  auto session = client().verifyEmailCode(FakeRelay::challengeID, FakeRelay::signInCode).session();
  ASSERT_TRUE(session);
  auto created = client().createWorkspace("Desk", false, session);
  EXPECT_EQ(created.publisherToken, relay_.publisher().token);
  relay_.script("POST", "workspaces", ScriptedAnswer::raw(200, "{}"));
  EXPECT_THROW(client().createWorkspace("Desk", true, std::nullopt), CompanionRelayError);

  auto sent = relay_.requests("workspaces");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"name":"Desk"})");
  EXPECT_EQ(sent[0].header("Cookie"), session->cookie);
  EXPECT_EQ(sent[0].header("X-MW-CSRF"), session->csrfToken);
  EXPECT_EQ(sent[0].header("Origin"), relay_.url());
  EXPECT_EQ(sent[1].body, R"({"name":"Desk","replacePublisher":true})");
  EXPECT_EQ(sent[1].header("Cookie"), std::nullopt);
  EXPECT_EQ(sent[1].header("Origin"), std::nullopt);
}

TEST_F(CompanionRelayClientExchangeTest, DevicesAndPairingTokens) {
  auto devices = client().pendingDevices(token());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].deviceID, "dev_phone");
  EXPECT_EQ(client().approveDevice("dev_phone", token()).status, wire::CompanionDeviceStatus::active);
  auto minted = client().mintPairingToken(token());
  EXPECT_EQ(minted.workspaceID, "ws_fake");
  EXPECT_EQ(client().invalidatePairingTokens(token()).invalidated, 1);

  auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].path, "publisher/devices/dev_phone/approve");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_EQ(requests[3].method, "DELETE");
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer " + token());

  auto error = relayError([&] { client().approveDevice("phone", token()); });
  EXPECT_EQ(error.message(), "device ID \"phone\" is not a dev_ identifier");
  EXPECT_EQ(relay_.requests().size(), 4u);
}

}  // namespace
}  // namespace marlowick
