// The relay client's reading of the relay's answers, over an HTTP layer that
// answers from the input instead of a network. An input is
//
//   [call] [status high] [status low] header lines ("Name: value\n")... "\n" body
//
// (RelayCalls.h); without an empty line everything after the status is the
// body. Every call ends in a value that survives the wire's round trip
// or in a CompanionRelayError that fits the answer; every Retry-After value
// reads as nothing or a wait of zero or more seconds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "companion/CompanionURLSessionRelayClient.h"
#include "companion/HttpHeaderValues.h"
#include "platform/Unicode.h"
#include "targets/CompanionFuzzing.h"
#include "targets/RelayCalls.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {
namespace {

class ScriptedSession : public HttpSession {
 public:
  HttpResponse perform(const HttpRequest&) const override { return answer; }
  HttpResponse answer;
};

ScriptedSession* session = nullptr;
CompanionURLSessionRelayClient* client = nullptr;

const CompanionSessionCredentials kWebSession{"__Secure-mw_session=s1", "csrf-1"};
constexpr std::string_view kToken = "mwp_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

wire::CompanionPublishBatch batch() {
  wire::CompanionResyncBaselineEvent baseline{
      "ev_1", 1, timestamp::fromUnixSeconds(std::int64_t{1769850000}), "rs_1", {"local:plan-1"}};
  return wire::CompanionPublishBatch::make("ws_1", "pub_1", "b_1", {baseline});
}

// A value an operation returned: what the wire's own round trip keeps.
template <class T>
void returned(const T& value) {
  checkWireRoundTrip(value);
}

void signedIn(const CompanionSignInResult& result) {
  checkWireRoundTrip(result.response);
  if (result.sessionCookie && !result.sessionCookie->starts_with("__Secure-mw_session=")) {
    finding("a session cookie under another name", *result.sessionCookie);
  }
  if (result.csrfToken &&
      (result.csrfToken->empty() || result.csrfToken->front() == ' ' || result.csrfToken->back() == ' ' ||
       result.csrfToken->front() == '\t' || result.csrfToken->back() == '\t')) {
    finding("an empty or untrimmed CSRF token", *result.csrfToken);
  }
}

void call(RelayCall which) {
  switch (which) {
    case RelayCall::publish:
      return returned(client->publish(batch(), kToken));
    case RelayCall::pendingDevices:
      return returned(client->pendingDevices(kToken));
    case RelayCall::approveDevice:
      return returned(client->approveDevice("dev_1", kToken));
    case RelayCall::revokeDevice:
      return client->revokeDevice("ws_1", "dev_1", kToken);
    case RelayCall::mintPairingToken:
      return returned(client->mintPairingToken(kToken));
    case RelayCall::invalidatePairingTokens:
      return returned(client->invalidatePairingTokens(kToken));
    case RelayCall::startEmailSignIn:
      return returned(client->startEmailSignIn("me@example.com"));
    case RelayCall::verifyEmailCode:
      return signedIn(client->verifyEmailCode("ch_1", "ABCD-EFGH"));
    case RelayCall::createWorkspace:
      return returned(client->createWorkspace("Home", false, std::nullopt));
    case RelayCall::createWorkspaceSignedIn:
      return returned(client->createWorkspace("Home", true, kWebSession));
    case RelayCall::logout:
      return client->logout(kWebSession);
    case RelayCall::readSyncPreference:
      return returned(client->syncPreference("ws_1", kToken, std::nullopt));
    case RelayCall::writeSyncPreference:
      return returned(client->syncPreference("ws_1", kToken, wire::CompanionSyncInterval::ten));
  }
}

// The answer as the HTTP layer hands it over: header lines split at their
// first colon and trimmed, lines without one dropped.
HttpResponse answerOf(long status, std::string_view rest) {
  HttpResponse response;
  response.status = status;
  // The head ends at the first empty line, which may be the first line.
  std::size_t blank = rest.starts_with('\n') ? 0 : rest.find("\n\n");
  if (blank == std::string_view::npos) {
    response.body = rest;
    return response;
  }
  std::string_view head = blank == 0 ? std::string_view() : rest.substr(0, blank + 1);
  response.body = rest.substr(blank == 0 ? 1 : blank + 2);
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    auto trimmed = [](std::string_view part) { return std::string(unicode::trimOptionalWhiteSpace(part, "\r\n")); };
    response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return response;
}

bool isWait(const std::optional<double>& seconds) { return !seconds || (*seconds >= 0 && !std::isnan(*seconds)); }

void checkRetryAfterValues(const HttpResponse& response) {
  const Timestamp now = timestamp::fromUnixSeconds(std::int64_t{1769850000});
  for (const std::string& value : response.headerValues("Retry-After")) {
    std::optional<double> seconds = HttpHeaderValues::retryAfter(value, now);
    if (!isWait(seconds)) finding("Retry-After: not a wait", value);
    // The common form, a few digits, reads as exactly that many seconds.
    if (!value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos &&
        seconds != std::stod(value)) {
      finding("Retry-After: seconds read as another number", value);
    }
  }
}

// A description quotes the relay's text: never the token the request
// carried, never a control character.
void checkQuoted(std::string_view description, std::string_view what) {
  if (description.find(kToken) != std::string_view::npos) finding(std::string(what) + " quotes the token", description);
  for (std::size_t i = 0; i < description.size(); ++i) {
    auto byte = static_cast<unsigned char>(description[i]);
    auto next = i + 1 < description.size() ? static_cast<unsigned char>(description[i + 1]) : 0;
    bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) finding(std::string(what) + " quotes a control character", description);
  }
}

void checkRelayError(const CompanionRelayError& error, const HttpResponse& response) {
  std::string_view description = error.what();
  switch (error.kind()) {
    case CompanionRelayError::Kind::http:
      if (response.status >= 200 && response.status <= 299) finding("a success answer read as a failure", description);
      if (error.status() != response.status) finding("a failure under another status", description);
      if (!description.starts_with("Relay returned ")) finding("an HTTP failure described otherwise", description);
      if (!isWait(error.retryAfter())) finding("a failure's Retry-After is not a wait", description);
      if (error.isRetryable() != (error.status() == 429 || (error.status() >= 500 && error.status() <= 599))) {
        finding("retryable for the wrong statuses", description);
      }
      if (error.body()) checkWireRoundTrip(*error.body());
      checkQuoted(description, "an HTTP failure");
      break;
    case CompanionRelayError::Kind::malformedResponse:
      if (response.status < 200 || response.status > 299) finding("a failure status read as an answer", description);
      if (!description.starts_with("Relay response could not be read: ")) {
        finding("a malformed answer described otherwise", description);
      }
      checkQuoted(description, "a malformed answer");
      break;
    default:
      finding("a relay answer gave neither an HTTP nor a malformed-answer error", description);
  }
}

}  // namespace
}  // namespace marlowick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace marlowick::fuzz;
  session = new ScriptedSession();
  client = new marlowick::CompanionURLSessionRelayClient("https://relay.example", *session);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlowick;
  using namespace marlowick::fuzz;
  if (size < 3) return 0;
  long status = 100 + ((long{data[1]} << 8) | data[2]) % 500;
  session->answer = answerOf(status, asText(data + 3, size - 3));
  checkRetryAfterValues(session->answer);
  HttpHeaderValues::cookiePairs(session->answer);
  try {
    call(static_cast<RelayCall>(data[0] % kRelayCallCount));
  } catch (const CompanionRelayError& error) {
    checkRelayError(error, session->answer);
  }
  return 0;
}
