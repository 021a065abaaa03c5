#include "companion/CompanionURLSessionRelayClient.h"

#include <algorithm>

#include "companion/CompanionRelayURL.h"
#include "companion/EvidenceScrubber.h"
#include "companion/HttpHeaderValues.h"
#include "platform/Regex.h"
#include "platform/Unicode.h"
#include "wire/CompanionPattern.h"
#include "wire/CompanionWire.h"

namespace marlowick {

namespace {

using wire::CompanionWire::decodeOptions;

// The longest text of the relay's own that a message quotes, in Unicode
// scalars: a relay can put a value of any length where the contract expects
// an identifier, and the message also lands in the outbox file.
constexpr std::int64_t kMaxQuotedLength = 1000;
// Only this much of a longer text is searched for credentials, which keeps
// the search cheap; the cut to kMaxQuotedLength takes the rest anyway.
constexpr std::int64_t kMaxSearchedLength = 4 * kMaxQuotedLength;
// A run this long of a credential that the request carried is cut out
// wherever it appears, with or without the credential's own prefix.
constexpr std::size_t kMinEchoedRun = 16;

// The credentials the request carries, without a scheme word or cookie name.
std::vector<std::string> sentCredentials(const HttpRequest& request) {
  std::vector<std::string> sent;
  for (const auto& [name, value] : request.headers) {
    if (unicode::equalsIgnoringASCIICase(name, "Authorization")) {
      sent.push_back(value.starts_with("Bearer ") ? value.substr(7) : value);
    } else if (unicode::equalsIgnoringASCIICase(name, "Cookie")) {
      sent.push_back(value.substr(value.find('=') + 1));  // the value alone also hides the whole pair
    } else if (unicode::equalsIgnoringASCIICase(name, "X-MW-CSRF")) {
      sent.push_back(value);
    }
  }
  std::erase_if(sent, [](const std::string& credential) { return credential.empty(); });
  return sent;
}

// Calls `mark` on every stretch of `text` that repeats the credential whole,
// or a run of at least kMinEchoedRun bytes of it.
template <class Mark>
void findEchoes(std::string_view text, std::string_view credential, Mark mark) {
  for (std::size_t at = text.find(credential); at != std::string_view::npos; at = text.find(credential, at + 1)) {
    mark(at, at + credential.size());
  }
  if (credential.size() < kMinEchoedRun) return;
  // run[j + 1]: how long the common run is that ends at the current byte of
  // the text and at credential[j]; updated from the end so that run[j] still
  // holds the previous byte's.
  std::vector<std::size_t> run(credential.size() + 1, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (std::size_t j = credential.size(); j-- > 0;) {
      run[j + 1] = text[i] == credential[j] ? run[j] + 1 : 0;
      if (run[j + 1] >= kMinEchoedRun) mark(i + 1 - kMinEchoedRun, i + 1);
    }
  }
}

// Text the relay wrote, fit to quote in a message that reaches a terminal,
// the outbox file or the system log: the credentials sent with the request
// (whole, in a long run, split by invisible characters or in look-alike
// forms) and any text shaped like a publisher or pairing token are cut out,
// control characters are escaped and the length is capped.
std::string quotedRelayText(std::string_view written, const HttpRequest& request) {
  std::string_view text = written.substr(0, unicode::graphemePrefixLength(written, kMaxSearchedLength));
  // Every byte of a credential or token shape is marked first, so that one
  // cut never meets another's placeholder. The search reads the text as a
  // person does: without invisible characters, which leave a credential
  // split by them readable whether shown or escaped, and once more with
  // look-alike forms (fullwidth, mathematical bold...) read as what they copy.
  const unicode::MappedText visible = unicode::withoutInvisible(text);
  const unicode::MappedText folded = unicode::compatibilityFolded(visible);
  std::vector<bool> secret(text.size(), false);
  static const Regex kTokenShape("mw[pq]_[A-Za-z0-9_-]{8,}");
  for (const unicode::MappedText* read : {&visible, &folded}) {
    auto mark = [&](std::size_t begin, std::size_t end) {
      // From the first byte read to the last, with the invisible ones between.
      std::fill(secret.begin() + static_cast<std::ptrdiff_t>(read->origin[begin].first),
                secret.begin() + static_cast<std::ptrdiff_t>(read->origin[end - 1].second), true);
    };
    for (const std::string& credential : sentCredentials(request)) findEchoes(read->bytes, credential, mark);
    for (const auto& match : kTokenShape.findAll(read->bytes)) mark(match.begin, match.end);
  }

  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!secret[i]) {
      shown.push_back(text[i]);
    } else if (i == 0 || !secret[i - 1]) {
      shown.append("[redacted]");
    }
  }
  if (text.size() < written.size()) shown.append("\u2026");
  return CompanionEvidenceScrubber::cap(unicode::escapingControlCharacters(shown), kMaxQuotedLength);
}

// Where and how an answer failed to decode, with the contract's own words for
// the refusal. Secret-bearing fields never quote their value; the words may
// still quote what the relay sent, so they are quoted as the relay's text.
std::string describeDecodeFailure(const json::DecodeError& error, const HttpRequest& request) {
  std::string_view kind;
  switch (error.kind()) {
    case json::DecodeErrorKind::dataCorrupted:
      kind = "an invalid value";
      break;
    case json::DecodeErrorKind::keyNotFound:
      kind = "a missing key";
      break;
    case json::DecodeErrorKind::valueNotFound:
      kind = "a null value";
      break;
    case json::DecodeErrorKind::typeMismatch:
      kind = "a value of the wrong type";
      break;
  }
  static const Regex kSafePath("[A-Za-z0-9_.\\[\\]]+");
  const std::string& path = error.codingPath();
  std::string where = path.empty()                   ? "at the top level"
                      : kSafePath.matchesWhole(path) ? "at " + path
                                                     : "inside the answer";
  return std::string(kind) + " " + where + ": " + quotedRelayText(error.problem(), request);
}

}  // namespace

CompanionURLSessionRelayClient::CompanionURLSessionRelayClient(std::string_view relayBaseURL,
                                                               const HttpSession& session)
    : session_(&session) {
  CompanionRelayURL relay = CompanionRelayURL::parse(relayBaseURL);
  baseURL_ = std::move(relay.baseURL);
  origin_ = std::move(relay.origin);
}

std::optional<CompanionSessionCredentials> CompanionSignInResult::session() const {
  if (!sessionCookie || !csrfToken) return std::nullopt;
  return CompanionSessionCredentials{*sessionCookie, *csrfToken};
}

HttpRequest CompanionURLSessionRelayClient::makeRequest(std::string_view method, std::string_view path,
                                                        Credentials credentials) const {
  if (path.starts_with('/')) path.remove_prefix(1);
  HttpRequest request;
  request.method = method;
  request.url = baseURL_ + "/" + std::string(path);
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-store"}};
  if (credentials.token) request.headers.emplace_back("Authorization", "Bearer " + std::string(*credentials.token));
  if (credentials.session) {
    request.headers.emplace_back("Cookie", credentials.session->cookie);
    request.headers.emplace_back("X-MW-CSRF", credentials.session->csrfToken);
    request.headers.emplace_back("Origin", origin_);
  }
  return request;
}

template <class T>
void CompanionURLSessionRelayClient::setBody(HttpRequest& request, const T& message) const {
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = wire::CompanionWire::encode(message);
}

HttpResponse CompanionURLSessionRelayClient::send(const HttpRequest& request) const {
  HttpResponse response;
  try {
    response = session_->perform(request);
  } catch (const HttpTransportError& error) {
    throw CompanionRelayError::transport(error.what());
  }
  if (response.status >= 200 && response.status <= 299) return response;

  std::optional<double> wait;
  if (auto value = response.header("Retry-After")) wait = HttpHeaderValues::retryAfter(*value, timestamp::now());
  std::optional<wire::CompanionErrorBody> body;
  try {
    body = wire::CompanionWire::decode<wire::CompanionErrorBody>(response.body);
  } catch (const std::exception&) {
    // An unreadable error body leaves the status to speak.
  }
  // The relay's own words travel on to the terminal, the outbox file and the
  // log only through the description, so only it quotes them.
  std::optional<std::string> shown;
  if (body && body->message) shown = quotedRelayText(*body->message, request);
  throw CompanionRelayError::http(response.status, wait, std::move(body), std::move(shown));
}

template <class T>
T CompanionURLSessionRelayClient::decodeAnswer(const HttpResponse& response, const HttpRequest& request) const {
  std::string what = "the answer to " + request.method + " " + request.url.substr(baseURL_.size() + 1);
  json::Document document;
  try {
    document.parse(response.body);
  } catch (const json::DecodeError&) {
    throw CompanionRelayError::malformedResponse(what + " is not JSON");
  }
  T value{};
  try {
    json::decodeInto(document.root(), value, decodeOptions());
  } catch (const json::DecodeError& error) {
    throw CompanionRelayError::malformedResponse(what + " has " + describeDecodeFailure(error, request));
  }
  return value;
}

wire::CompanionBatchAck CompanionURLSessionRelayClient::publish(const wire::CompanionPublishBatch& batch,
                                                                std::string_view token) {
  HttpRequest request = makeRequest("POST", "publisher/batches", {.token = token, .session = nullptr});
  request.headers.emplace_back("Idempotency-Key", batch.batchID);
  setBody(request, batch);
  return decodeAnswer<wire::CompanionBatchAck>(send(request), request);
}

std::vector<wire::CompanionPendingDevice> CompanionURLSessionRelayClient::pendingDevices(std::string_view token) {
  HttpRequest request = makeRequest("GET", "publisher/pending-devices", {.token = token, .session = nullptr});
  return decodeAnswer<std::vector<wire::CompanionPendingDevice>>(send(request), request);
}

wire::CompanionDeviceApproveResponse CompanionURLSessionRelayClient::approveDevice(std::string_view deviceID,
                                                                                   std::string_view token) {
  if (!wire::CompanionPattern::matches(deviceID, wire::CompanionPattern::deviceID)) {
    throw CompanionRelayError::misconfigured("device ID \"" + std::string(deviceID) + "\" is not a dev_ identifier");
  }
  std::string path = "publisher/devices/" + std::string(deviceID) + "/approve";
  HttpRequest request = makeRequest("POST", path, {.token = token, .session = nullptr});
  return decodeAnswer<wire::CompanionDeviceApproveResponse>(send(request), request);
}

void CompanionURLSessionRelayClient::revokeDevice(std::string_view workspaceID, std::string_view deviceID,
                                                  std::string_view token) {
  using wire::CompanionPattern::matches;
  if (!matches(deviceID, wire::CompanionPattern::deviceID) ||
      !matches(workspaceID, wire::CompanionPattern::workspaceID)) {
    throw CompanionRelayError::misconfigured("workspace or device identifier is malformed");
  }
  std::string path = "workspaces/" + std::string(workspaceID) + "/devices/" + std::string(deviceID);
  send(makeRequest("DELETE", path, {.token = token, .session = nullptr}));
}

wire::CompanionPairingTokenResponse CompanionURLSessionRelayClient::mintPairingToken(std::string_view token) {
  HttpRequest request = makeRequest("POST", "publisher/pairing-tokens", {.token = token, .session = nullptr});
  setBody(request, wire::CompanionPairingTokenRequest{});
  return decodeAnswer<wire::CompanionPairingTokenResponse>(send(request), request);
}

wire::CompanionPairingTokenInvalidateResponse CompanionURLSessionRelayClient::invalidatePairingTokens(
    std::string_view token) {
  HttpRequest request = makeRequest("DELETE", "publisher/pairing-tokens", {.token = token, .session = nullptr});
  return decodeAnswer<wire::CompanionPairingTokenInvalidateResponse>(send(request), request);
}

wire::CompanionEmailStartResponse CompanionURLSessionRelayClient::startEmailSignIn(std::string_view email) {
  HttpRequest request = makeRequest("POST", "auth/email/start", {.token = std::nullopt, .session = nullptr});
  wire::CompanionEmailStartRequest body;
  body.email = email;
  body.client = wire::CompanionEmailStartRequest::Client::mac;
  setBody(request, body);
  return decodeAnswer<wire::CompanionEmailStartResponse>(send(request), request);
}

CompanionSignInResult CompanionURLSessionRelayClient::verifyEmailCode(std::string_view challengeID,
                                                                      std::string_view code) {
  HttpRequest request = makeRequest("POST", "auth/email/verify", {.token = std::nullopt, .session = nullptr});
  wire::CompanionEmailVerifyRequest body;
  body.challengeID = challengeID;
  body.code = code;
  setBody(request, body);
  HttpResponse response = send(request);
  CompanionSignInResult result;
  result.response = decodeAnswer<wire::CompanionEmailVerifyResponse>(response, request);

  auto cookies = HttpHeaderValues::cookiePairs(response);
  if (auto session = cookies.find("__Secure-mw_session"); session != cookies.end()) {
    result.sessionCookie = "__Secure-mw_session=" + session->second;
  }
  std::string_view header;
  auto headerValue = response.header("X-MW-CSRF");
  if (headerValue) header = unicode::trimOptionalWhiteSpace(*headerValue);
  if (!header.empty()) {
    result.csrfToken = std::string(header);
  } else if (auto csrf = cookies.find("__Secure-mw_csrf"); csrf != cookies.end()) {
    result.csrfToken = csrf->second;
  }
  return result;
}

wire::CompanionWorkspaceCreateResponse CompanionURLSessionRelayClient::createWorkspace(
    std::string_view name, bool replacePublisher, const std::optional<CompanionSessionCredentials>& session) {
  HttpRequest request =
      makeRequest("POST", "workspaces", {.token = std::nullopt, .session = session ? &*session : nullptr});
  wire::CompanionWorkspaceCreateRequest body;
  body.name = name;
  if (replacePublisher) body.replacePublisher = true;  // never sent as false
  setBody(request, body);
  return decodeAnswer<wire::CompanionWorkspaceCreateResponse>(send(request), request);
}

void CompanionURLSessionRelayClient::logout(const CompanionSessionCredentials& session) {
  send(makeRequest("POST", "auth/logout", {.token = std::nullopt, .session = &session}));
}

wire::CompanionSyncPreference CompanionURLSessionRelayClient::syncPreference(
    std::string_view workspaceID, std::string_view token, std::optional<wire::CompanionSyncInterval> interval) {
  if (!wire::CompanionPattern::matches(workspaceID, wire::CompanionPattern::workspaceID)) {
    throw CompanionRelayError::misconfigured("invalid workspace ID");
  }
  std::string path = "workspaces/" + std::string(workspaceID) + "/sync-preference";
  HttpRequest request = makeRequest(interval ? "PUT" : "GET", path, {.token = token, .session = nullptr});
  if (interval) setBody(request, wire::CompanionSyncPreference{*interval});
  return decodeAnswer<wire::CompanionSyncPreference>(send(request), request);
}

}  // namespace marlowick
