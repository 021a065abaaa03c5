/*
 * Runs a loopback HTTP/1.1 relay for tests on one background thread. The constructor binds a free
 * port and starts acceptLoop, which accepts connections one at a time and hands each to serve.
 * serve reads one request, records it and takes the first matching scripted answer; it then waits,
 * drops the connection, or writes the answer built by handle. handle returns a plain scripted
 * answer as it is; otherwise it routes the path to a small model of publisher, session, workspace
 * and stream state guarded by mutex_. publish checks each batch against the accepted sequence,
 * applies its events to the plan map, and stores the acknowledgement per batch ID so a repeat gets
 * the same answer.
 */
#include "fakes/FakeRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "platform/Crypto.h"
#include "platform/Unicode.h"
#include "wire/CompanionBatchAck.h"
#include "wire/CompanionErrorBody.h"
#include "wire/CompanionPublishBatch.h"
#include "wire/CompanionWire.h"

namespace marlowick::fakes {

namespace {

// Targets under this prefix are recorded without it; any other target is kept with a leading "!",
// so it matches no route and no scripted path other than "*".
constexpr std::string_view kPrefix = "/api/companion/v1/";
// readRequest refuses a request once its unterminated header passes kMaxHeaderBytes, or when its
// declared body exceeds kMaxBodyBytes.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Bounds each poll in readSome, so a client that sends nothing holds the single serving thread for
// at most ten seconds per read.
constexpr int kReadTimeoutMs = 10'000;

// Builds {"error":code} and adds "expectedSequence" only when one is given; for example,
// errorBody("sequence_gap", 8) serializes to {"error":"sequence_gap","expectedSequence":8}.
std::string errorBody(std::string_view code, std::optional<std::int64_t> expected = std::nullopt) {
  boost::json::object body{{"error", code}};
  if (expected) body["expectedSequence"] = *expected;
  return boost::json::serialize(body);
}

// Statuses without an entry, such as the 302 of a scripted redirect, get the generic phrase
// "Status" so the status line still has three parts.
std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Reads what is there within the time-out; false on end, error or time-out.
bool readSome(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, kReadTimeoutMs);
  if (ready <= 0) return false;
  // One read of up to 64 KiB per call; callers loop until they have the bytes they need.
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  // Zero is end of stream and a negative count is an error; EINTR is not retried here.
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE. EINTR is retried, and any other failure stops silently
// because the connection is closed after the answer anyway.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads up to the blank line that ends the header, parses the request line and the headers, then
// reads until Content-Length body bytes are present. Returns nullopt on time-out, end of stream,
// oversize, or a request line without two spaces. Only Content-Length framing is understood.
std::optional<RecordedRequest> readRequest(int fd) {
  std::string data;
  std::size_t headerEnd;
  // The size check runs before each read, so the header buffer can grow by up to one read past the
  // limit before the request is refused.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes || !readSome(fd, data)) return std::nullopt;
  }
  std::string_view head(data.data(), headerEnd);
  RecordedRequest request;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::size_t space1 = requestLine.find(' ');
  std::size_t space2 = requestLine.find(' ', space1 + 1);
  if (space1 == std::string_view::npos || space2 == std::string_view::npos) return std::nullopt;
  request.method = requestLine.substr(0, space1);
  std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  // For example, "/api/companion/v1/publisher/batches" becomes "publisher/batches" and "/health"
  // becomes "!/health"; a query string stays part of the path.
  request.path = target.starts_with(kPrefix) ? std::string(target.substr(kPrefix.size())) : "!" + std::string(target);

  // Without a Content-Length header, the body is empty.
  std::size_t contentLength = 0;
  // Each pass starts just past the previous CRLF. The last header line has no CRLF inside head, so
  // lineEnd becomes npos, that line runs to the end, and the loop stops after it.
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped rather than refused.
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(name, std::string(value));
    // Every header is recorded in order, duplicates included, and the last Content-Length seen
    // decides the body length.
    if (unicode::equalsIgnoringASCIICase(name, "Content-Length")) contentLength = std::stoul(std::string(value));
  }
  if (contentLength > kMaxBodyBytes) return std::nullopt;
  // Bytes that arrived with the header already belong to the body; anything past Content-Length is
  // cut off below.
  std::string body = data.substr(headerEnd + 4);
  while (body.size() < contentLength) {
    if (!readSome(fd, body)) return std::nullopt;
  }
  request.body = body.substr(0, contentLength);
  return request;
}

}  // namespace

// Searches in received order, so the first of duplicate headers wins. Returning nullopt for a
// missing header means comparing the result with a string is false.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (unicode::equalsIgnoringASCIICase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

ScriptedAnswer answer(int status, std::string body) {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

}  // namespace

// The body carries the expected sequence; the status defaults to 409 in the declaration but can be
// any value.
ScriptedAnswer ScriptedAnswer::sequenceGap(std::int64_t expected, int status) {
  return answer(status, errorBody("sequence_gap", expected));
}
// The Retry-After text is sent exactly as given, whatever its form.
ScriptedAnswer ScriptedAnswer::rateLimited(std::string retryAfter, int status) {
  ScriptedAnswer scripted = answer(status, errorBody("rate_limited"));
  scripted.headers.emplace_back("Retry-After", std::move(retryAfter));
  return scripted;
}
ScriptedAnswer ScriptedAnswer::publisherRevoked() { return answer(401, errorBody("publisher_revoked")); }
ScriptedAnswer ScriptedAnswer::error(int status, std::string code) { return answer(status, errorBody(code)); }
ScriptedAnswer ScriptedAnswer::raw(int status, std::string body) { return answer(status, std::move(body)); }
// A 302 with an empty body; reasonPhrase labels it "Status".
ScriptedAnswer ScriptedAnswer::redirect(std::string location) {
  ScriptedAnswer scripted = answer(302, "");
  scripted.headers.emplace_back("Location", std::move(location));
  return scripted;
}
// serve waits through waitOrStop before answering 200 "{}"; if the relay is destroyed during the
// wait, nothing is written.
ScriptedAnswer ScriptedAnswer::slow(std::chrono::milliseconds delay) {
  ScriptedAnswer scripted = answer(200, "{}");
  scripted.delay = delay;
  return scripted;
}
// serve returns before handle for a dropped answer, so the connection closes with no bytes written
// and status and body go unused.
ScriptedAnswer ScriptedAnswer::dropped() {
  ScriptedAnswer scripted;
  scripted.drop = true;
  return scripted;
}
// Status and body stay at their defaults because handle does not return this answer directly; it
// takes the normal publish path, which reads the count.
ScriptedAnswer ScriptedAnswer::partialAck(std::int64_t count) {
  ScriptedAnswer scripted;
  scripted.acknowledgeCount = count;
  return scripted;
}
ScriptedAnswer ScriptedAnswer::ackBeyond(std::int64_t extra) {
  ScriptedAnswer scripted;
  scripted.acknowledgeBeyond = extra;
  return scripted;
}

// Binds port 0 so the kernel picks a free port, which getsockname reads back. The pipe lets the
// destructor wake acceptLoop's poll. The thread starts last, after every member it reads is set.
// Throws system_error when socket, bind, listen or pipe fails.
FakeRelay::FakeRelay() {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  thread_ = std::thread([this] { acceptLoop(); });
}

// stopping_ is set under the lock before the notify, so a waitOrStop predicate is sure to see it.
// The pipe byte wakes the poll. join also waits for a serve in progress, which may still be
// reading from a slow client.
FakeRelay::~FakeRelay() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  char byte = 0;
  (void)!::write(wakeWrite_.get(), &byte, 1);
  thread_.join();
}

// url and origin return the same string.
std::string FakeRelay::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeRelay::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Entries are appended at the back. takeScripted takes the first match from the front, so answers
// for one route go out in the order given, and an earlier "*" entry wins over a later specific
// one.
void FakeRelay::script(std::string method, std::string path, ScriptedAnswer answer) {
  std::lock_guard guard(mutex_);
  scripted_.push_back({{std::move(method), std::move(path)}, std::move(answer)});
}

std::size_t FakeRelay::scriptedCount() const {
  std::lock_guard guard(mutex_);
  return scripted_.size();
}

// Nonzero while a serve is inside waitOrStop holding back a delayed answer.
int FakeRelay::answersHeld() const {
  std::lock_guard guard(mutex_);
  return held_;
}

FakeRelay::Publisher FakeRelay::publisher() const {
  std::lock_guard guard(mutex_);
  return publisher_;
}
// Clears revoked_, so after a revocation the relay accepts the publisher set here.
void FakeRelay::setPublisher(Publisher publisher) {
  std::lock_guard guard(mutex_);
  publisher_ = std::move(publisher);
  revoked_ = false;
}
void FakeRelay::revokePublisher() {
  std::lock_guard guard(mutex_);
  revoked_ = true;
}
void FakeRelay::setVerifyAnswer(VerifyAnswer answer) {
  std::lock_guard guard(mutex_);
  verifyAnswer_ = answer;
}
std::optional<std::pair<std::string, std::string>> FakeRelay::issuedSession() const {
  std::lock_guard guard(mutex_);
  return session_;
}
void FakeRelay::setNextPublisherToken(std::string token) {
  std::lock_guard guard(mutex_);
  nextToken_ = std::move(token);
}

// Returns a copy taken under the lock, so callers read it while the serving thread keeps
// appending.
std::vector<RecordedRequest> FakeRelay::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}
// The path is compared exactly, without the API prefix; requests outside the prefix start with
// "!".
std::vector<RecordedRequest> FakeRelay::requests(std::string_view path) const {
  std::lock_guard guard(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}
void FakeRelay::clearRequests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}
// The next non-resync batch must then start at sequence + 1.
void FakeRelay::setAcceptedThroughSequence(std::int64_t sequence) {
  std::lock_guard guard(mutex_);
  acceptedThrough_ = sequence;
}
std::int64_t FakeRelay::acceptedThroughSequence() const {
  std::lock_guard guard(mutex_);
  return acceptedThrough_;
}
std::map<std::string, std::string> FakeRelay::plans() const {
  std::lock_guard guard(mutex_);
  return plans_;
}
std::map<std::string, int> FakeRelay::acceptedEventIDs() const {
  std::lock_guard guard(mutex_);
  return acceptedEventIDs_;
}
std::vector<std::string> FakeRelay::violations() const {
  std::lock_guard guard(mutex_);
  return violations_;
}
void FakeRelay::setStrict(bool strict) {
  std::lock_guard guard(mutex_);
  strict_ = strict;
}

// wait_for with a predicate returns true when stopping_ became true and false on time-out. The
// negation makes true mean the full delay passed and the answer should go out. The wait releases
// the lock, so answersHeld can read held_ meanwhile.
bool FakeRelay::waitOrStop(std::chrono::milliseconds delay) {
  std::unique_lock guard(mutex_);
  ++held_;
  bool waited = !stopped_.wait_for(guard, delay, [this] { return stopping_; });
  --held_;
  return waited;
}

// Polls the listener and the wake pipe with no time-out. Any event on the pipe ends the loop, even
// when a connection is also waiting. EINTR is retried, other poll errors end the loop, and a
// failed accept is skipped.
void FakeRelay::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    // Each connection is served to completion before the next accept, so requests never overlap.
    serve(connection.get());
  }
}

void FakeRelay::serve(int fd) {
  // A request that cannot be read is neither recorded nor answered.
  auto request = readRequest(fd);
  if (!request) return;
  std::optional<ScriptedAnswer> scripted;
  {
    std::lock_guard guard(mutex_);
    // Recorded before scripting, so dropped and delayed requests still appear in requests().
    requests_.push_back(*request);
  }
  // takeScripted takes the lock itself, and the lock is not held during the delay that follows.
  scripted = takeScripted(*request);
  if (scripted && scripted->delay.count() > 0 && !waitOrStop(scripted->delay)) return;
  if (scripted && scripted->drop) return;
  Answer answer = handle(*request, scripted);
  // Every answer is labelled JSON with an exact Content-Length and Connection: close, even empty
  // 204 and 302 bodies. Scripted headers come after these, so a repeated name is sent twice.
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
  text += "Content-Type: application/json\r\nConnection: close\r\n";
  text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  text += "\r\n" + answer.body;
  writeAll(fd, text);
}

// Takes the first match in insertion order and erases it, so each scripted answer is used once;
// "*" matches any method or path.
std::optional<ScriptedAnswer> FakeRelay::takeScripted(const RecordedRequest& request) {
  std::lock_guard guard(mutex_);
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    const auto& [method, path] = it->first;
    if ((method == "*" || method == request.method) && (path == "*" || path == request.path)) {
      ScriptedAnswer answer = std::move(it->second);
      scripted_.erase(it);
      return answer;
    }
  }
  return std::nullopt;
}

// Runs while handle holds mutex_. The token is checked before revocation, so a wrong token gets
// "unauthorized" even on a revoked relay; a missing header never matches.
std::optional<FakeRelay::Answer> FakeRelay::requirePublisher(const RecordedRequest& request) const {
  if (request.header("Authorization") != "Bearer " + publisher_.token) {
    return Answer{401, {}, errorBody("unauthorized")};
  }
  if (revoked_) return Answer{401, {}, errorBody("publisher_revoked")};
  return std::nullopt;
}

// A plain scripted answer is returned without taking the lock or touching state, and bodyFor
// replaces the body when set. Only scripts with acknowledgeCount or acknowledgeBeyond fall through
// to routing, and only publish reads those fields.
FakeRelay::Answer FakeRelay::handle(const RecordedRequest& request, std::optional<ScriptedAnswer>& scripted) {
  bool modifiesPublish = scripted && (scripted->acknowledgeCount || scripted->acknowledgeBeyond);
  if (scripted && !modifiesPublish) {
    return {scripted->status, scripted->headers, scripted->bodyFor ? scripted->bodyFor(request) : scripted->body};
  }

  std::lock_guard guard(mutex_);
  const std::string& path = request.path;
  const std::string& method = request.method;
  // The whole Cookie header must equal "__Secure-mw_session=<value>", and X-MW-CSRF must equal the
  // issued token; a Cookie header carrying further cookies fails.
  auto sessionValid = [&] {
    return session_ && request.header("Cookie") == session_->first && request.header("X-MW-CSRF") == session_->second;
  };

  if (method == "POST" && path == "publisher/batches") {
    if (auto refusal = requirePublisher(request)) return *refusal;
    return publish(request, scripted);
  }
  if (path == "publisher/pending-devices" && method == "GET") {
    if (auto refusal = requirePublisher(request)) return *refusal;
    return {
        200,
        {},
        R"([{"deviceID":"dev_phone","expiresAt":"2030-01-01T00:00:00Z","label":"Phone","matchPhrase":"amber-river-42","requestedBy":"person@example.com"}])"};
  }
  if (method == "POST" && path.starts_with("publisher/devices/") && path.ends_with("/approve")) {
    if (auto refusal = requirePublisher(request)) return *refusal;
    return {200, {}, R"({"status":"active"})"};
  }
  // The token may remove devices only under its own workspace; any other workspace gets 404.
  if (method == "DELETE" && path.starts_with("workspaces/") && path.find("/devices/") != std::string::npos) {
    if (auto refusal = requirePublisher(request)) return *refusal;
    if (!path.starts_with("workspaces/" + publisher_.workspaceID + "/")) return {404, {}, errorBody("not_found")};
    return {204, {}, ""};
  }
  // Each POST raises the count and names the token after it, so the second POST gives "pt_2".
  // DELETE reports the count and resets it to zero. Other methods fall through to the final 404.
  if (path == "publisher/pairing-tokens") {
    if (auto refusal = requirePublisher(request)) return *refusal;
    if (method == "POST") {
      ++outstandingPairingTokens_;
      boost::json::object token{{"tokenID", "pt_" + std::to_string(outstandingPairingTokens_)},
                                {"token", "mwq_" + std::string(43, 'q')},
                                {"workspaceID", publisher_.workspaceID},
                                {"expiresAt", "2030-01-01T00:10:00Z"}};
      return {200, {}, boost::json::serialize(token)};
    }
    if (method == "DELETE") {
      std::int64_t count = std::exchange(outstandingPairingTokens_, 0);
      return {200, {}, boost::json::serialize(boost::json::object{{"invalidated", count}})};
    }
  }
  // Matched against the current workspace, so a newly made workspace moves this route. A PUT with
  // a missing, non-integer or unparseable intervalMinutes gets 400 and leaves the value (initially
  // 15) unchanged; any other method only reads it.
  if (path == "workspaces/" + publisher_.workspaceID + "/sync-preference") {
    if (auto refusal = requirePublisher(request)) return *refusal;
    if (method == "PUT") {
      try {
        syncInterval_ = boost::json::parse(request.body).at("intervalMinutes").as_int64();
      } catch (const std::exception&) {
        return {400, {}, errorBody("invalid_request")};
      }
    }
    return {200, {}, boost::json::serialize(boost::json::object{{"intervalMinutes", syncInterval_}})};
  }
  // Needs no session or token and always returns the same challenge.
  if (method == "POST" && path == "auth/email/start") {
    boost::json::object answer{{"challengeID", challengeID}, {"expiresAt", "2030-01-01T00:10:00Z"}};
    return {200, {}, boost::json::serialize(answer)};
  }
  // The challenge and code must equal the two constants exactly, and a parse error or missing
  // field is also 400. Each success issues a new session that replaces the previous one.
  if (method == "POST" && path == "auth/email/verify") {
    try {
      auto body = boost::json::parse(request.body).as_object();
      if (body.at("challengeID").as_string() != challengeID || body.at("code").as_string() != signInCode) {
        return {400, {}, errorBody("invalid_request")};
      }
    } catch (const std::exception&) {
      return {400, {}, errorBody("invalid_request")};
    }
    ++issued_;
    // issued_ is shared with workspace creation, so the numbers keep rising across both; the UUID
    // keeps any two sessions unequal.
    std::string cookieValue = "sess" + std::to_string(issued_) + "_" + crypto::newUUID();
    std::string csrf = "csrf" + std::to_string(issued_) + "_" + crypto::newUUID();
    session_ = {"__Secure-mw_session=" + cookieValue, csrf};
    Answer answer{200, {}, R"({"accountID":"acc_fake","workspaces":[{"role":"owner","workspaceID":"ws_old"}]})"};
    // VerifyAnswer only picks which carriers go into the answer; session_ is set either way, so
    // issuedSession reports it even when nothing was sent.
    if (verifyAnswer_.sessionCookie) {
      answer.headers.emplace_back(
          "Set-Cookie",
          "__Secure-mw_session=" + cookieValue + "; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Secure; HttpOnly");
    }
    if (verifyAnswer_.csrfCookie) answer.headers.emplace_back("Set-Cookie", "__Secure-mw_csrf=" + csrf + "; Path=/");
    if (verifyAnswer_.csrfHeader) answer.headers.emplace_back("X-MW-CSRF", csrf);
    return answer;
  }
  // A new workspace replaces the publisher and resets revocation, the accepted stream and plans.
  // batches_ and acceptedEventIDs_ are kept, so an old batch ID still gets its stored
  // acknowledgement. A set next token is used once; otherwise the token repeats a letter chosen by
  // issued_, for example 'd' when issued_ is 3.
  if (method == "POST" && path == "workspaces") {
    if (!sessionValid()) return {403, {}, errorBody("csrf_rejected")};
    ++issued_;
    publisher_.workspaceID = "ws_made" + std::to_string(issued_);
    publisher_.publisherID = "pub_made" + std::to_string(issued_);
    publisher_.token = nextToken_ ? std::exchange(nextToken_, std::nullopt).value()
                                  : "mwp_" + std::string(43, static_cast<char>('a' + issued_ % 26));
    revoked_ = false;
    acceptedThrough_ = 0;
    plans_.clear();
    boost::json::object answer{{"publisherID", publisher_.publisherID},
                               {"publisherToken", publisher_.token},
                               {"workspaceID", publisher_.workspaceID}};
    return {200, {}, boost::json::serialize(answer)};
  }
  if (method == "POST" && path == "auth/logout") {
    if (!sessionValid()) return {403, {}, errorBody("csrf_rejected")};
    // Later session calls are refused with 403 until another verification.
    session_.reset();
    return {204, {}, ""};
  }
  return {404, {}, errorBody("not_found")};
}

// Accepts a batch that continues the stream or starts a resync; repeats the
// acknowledgement of a batch ID it has seen with the same body.
FakeRelay::Answer FakeRelay::publish(const RecordedRequest& request, const std::optional<ScriptedAnswer>& scripted) {
  // Runs while handle holds mutex_. The checks run in order: decoding, Idempotency-Key equal to
  // the batch ID, ownership by the current publisher, replay, acknowledgeBeyond, then sequence.
  // Only the first two and a body mismatch on replay record violations.
  wire::CompanionPublishBatch batch;
  try {
    batch = wire::CompanionWire::decode<wire::CompanionPublishBatch>(request.body);
  } catch (const std::exception& error) {
    violations_.push_back(std::string("undecodable batch: ") + error.what());
    return {400, {}, errorBody("invalid_request")};
  }
  if (request.header("Idempotency-Key") != batch.batchID) {
    violations_.push_back("idempotency key differs from batch ID " + batch.batchID);
    return {400, {}, errorBody("invalid_request")};
  }
  if (batch.workspaceID != publisher_.workspaceID || batch.publisherID != publisher_.publisherID) {
    return {403, {}, errorBody("unauthorized")};
  }
  // An identical repeat gets the stored acknowledgement even after the stream has moved on, and
  // its events are not applied again.
  if (auto seen = batches_.find(batch.batchID); seen != batches_.end()) {
    if (seen->second.first != request.body) {
      violations_.push_back("batch ID " + batch.batchID + " reused with a different body");
      return {409, {}, errorBody("conflict")};
    }
    return {200, {}, seen->second.second};
  }
  if (scripted && scripted->acknowledgeBeyond) {
    // A faulty relay: it claims events it never received, and keeps nothing.
    wire::CompanionBatchAck ack;
    // For example, toSequence 12 with extra 5 claims 17, while acceptedThrough_ stays as it was
    // and the batch is not remembered.
    ack.acceptedThroughSequence = batch.toSequence + *scripted->acknowledgeBeyond;
    ack.cursor = "c_beyond";
    return {200, {}, wire::CompanionWire::encode(ack)};
  }
  // A batch continues the stream exactly; a resync may also restart it
  // earlier, unless the relay is strict.
  bool continues = batch.isResync() && !strict_ ? batch.fromSequence <= acceptedThrough_ + 1
                                                : batch.fromSequence == acceptedThrough_ + 1;
  // For example, with acceptedThrough_ at 7, a normal batch must start at 8, a lenient resync may
  // start anywhere up to 8, and the gap answer names 8.
  if (!continues) return {409, {}, errorBody("sequence_gap", acceptedThrough_ + 1)};

  std::size_t take = batch.events.size();
  // For example, five events with partialAck(2) apply only the first two; the other three are
  // neither counted nor applied.
  if (scripted && scripted->acknowledgeCount) take = std::min<std::size_t>(take, *scripted->acknowledgeCount);
  for (std::size_t i = 0; i < take; ++i) {
    const auto& event = batch.events[i];
    // Counts every acceptance, so an event accepted again in a later batch shows a count above 1.
    ++acceptedEventIDs_[event.eventID()];
    std::visit(
        [&](const auto& payload) {
          using Payload = std::decay_t<decltype(payload)>;
          // An upsert stores the plan's encoded JSON and a tombstone removes it. Any other payload
          // acts as the set of plan IDs to keep, dropping every plan it does not list.
          if constexpr (std::is_same_v<Payload, wire::CompanionPlanUpsertEvent>) {
            plans_[payload.plan.planID] = wire::CompanionWire::encode(payload.plan);
          } else if constexpr (std::is_same_v<Payload, wire::CompanionPlanTombstoneEvent>) {
            plans_.erase(payload.planID);
          } else {
            std::map<std::string, std::string> kept;
            for (const auto& id : payload.planIDs) {
              if (auto plan = plans_.find(id); plan != plans_.end()) kept.insert(*plan);
            }
            plans_ = std::move(kept);
          }
        },
        event.payload());
  }
  // For example, accepted through 7 and a batch 8..12 acknowledged for two events gives 9; when no
  // event is taken, the stream is unchanged.
  std::int64_t through = take == 0 ? acceptedThrough_ : batch.events[take - 1].sequence();
  // A resync may move the stream back: a resync whose last event is 5 sets it to 5 even from 7. A
  // normal batch never lowers it.
  if (batch.isResync() || through > acceptedThrough_) acceptedThrough_ = through;
  wire::CompanionBatchAck ack;
  ack.acceptedThroughSequence = acceptedThrough_;
  ack.cursor = "c_" + std::to_string(acceptedThrough_);
  std::string body = wire::CompanionWire::encode(ack);
  // Stored with the exact request body, so a repeat gets this same acknowledgement, a partial one
  // included.
  batches_[batch.batchID] = {request.body, body};
  return {200, {}, body};
}

}  // namespace marlowick::fakes
