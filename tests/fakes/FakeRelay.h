#pragma once

// A relay server for tests, on 127.0.0.1 only: every endpoint the relay client
// calls, a small model of the relay's state, a record of every request, and
// scripted faults. Requests are served one at a time, each on its own
// connection; every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"

namespace marlowick::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;  // below the API prefix: "publisher/batches"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// One answer the relay gives instead of its own.
struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, makes the body from the request it answers instead: a relay
  // that echoes what the request carried.
  std::function<std::string(const RecordedRequest&)> bodyFor;
  std::chrono::milliseconds delay{0};  // before answering (or dropping)
  bool drop = false;                   // close the connection without an answer
  // Publish only: accept the batch, but acknowledge this many of its events
  // (and no more) instead of all of them...
  std::optional<std::int64_t> acknowledgeCount;
  // ...or acknowledge this far beyond the batch's last sequence.
  std::optional<std::int64_t> acknowledgeBeyond;

  static ScriptedAnswer sequenceGap(std::int64_t expected, int status = 409);
  static ScriptedAnswer rateLimited(std::string retryAfter, int status = 429);
  static ScriptedAnswer publisherRevoked();
  static ScriptedAnswer error(int status, std::string code);
  static ScriptedAnswer raw(int status, std::string body);
  static ScriptedAnswer redirect(std::string location);
  static ScriptedAnswer slow(std::chrono::milliseconds delay);
  static ScriptedAnswer dropped();
  static ScriptedAnswer partialAck(std::int64_t count);
  static ScriptedAnswer ackBeyond(std::int64_t extra);
};

class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // "http://127.0.0.1:<port>", without the API prefix.
  std::string url() const;
  // The same as an origin: what a client keeps with the secrets this relay gives.
  std::string origin() const;

  // The next request to `method` `path` ("*" for any) gets `answer`; scripted
  // answers are used in the order they were given.
  void script(std::string method, std::string path, ScriptedAnswer answer);
  // Scripted answers not yet given.
  std::size_t scriptedCount() const;
  // Answers the relay is holding back right now (a scripted delay).
  int answersHeld() const;

  // The publisher the relay knows; a new workspace replaces it.
  struct Publisher {
    std::string workspaceID = "ws_fake";
    std::string publisherID = "pub_fake";
    std::string token = "mwp_" + std::string(43, 'A');
  };
  Publisher publisher() const;
  void setPublisher(Publisher publisher);
  // Every later publisher call fails with 401 publisher_revoked.
  void revokePublisher();

  // Sign-in: the code it accepts, and what its verification answer carries.
  static constexpr std::string_view signInCode = "ABCD-EFGH";
  static constexpr std::string_view challengeID = "ch_fake";
  struct VerifyAnswer {
    bool csrfHeader = true;
    bool csrfCookie = false;
    bool sessionCookie = true;
  };
  void setVerifyAnswer(VerifyAnswer answer);
  // The session the last verification handed out.
  std::optional<std::pair<std::string, std::string>> issuedSession() const;  // cookie pair, CSRF token
  // The token the next workspace creation hands out; a fresh one by default.
  void setNextPublisherToken(std::string token);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  void clearRequests();

  // The accepted stream.
  std::int64_t acceptedThroughSequence() const;
  void setAcceptedThroughSequence(std::int64_t sequence);
  // Plans as the phone would see them: wire plan ID to the plan's JSON.
  std::map<std::string, std::string> plans() const;
  // How many times each event ID was accepted into the stream.
  std::map<std::string, int> acceptedEventIDs() const;
  // Contract breaches the relay saw: a batch ID reused with another body, an
  // idempotency key that is not the batch ID.
  std::vector<std::string> violations() const;
  // A stricter relay: every batch, a resync too, must start right after the
  // accepted stream, else it is a sequence gap; the lenient default lets a
  // resync restart the stream earlier. A batch ID seen before with the same
  // body is answered again either way.
  void setStrict(bool strict);

 private:
  struct Connection;
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  void acceptLoop();
  void serve(int fd);
  Answer handle(const RecordedRequest& request, std::optional<ScriptedAnswer>& scripted);
  Answer publish(const RecordedRequest& request, const std::optional<ScriptedAnswer>& scripted);
  std::optional<Answer> requirePublisher(const RecordedRequest& request) const;
  std::optional<ScriptedAnswer> takeScripted(const RecordedRequest& request);
  bool waitOrStop(std::chrono::milliseconds delay);

  platform::FileDescriptor listener_;
  int port_ = 0;
  platform::FileDescriptor wakeRead_;
  platform::FileDescriptor wakeWrite_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::deque<std::pair<std::pair<std::string, std::string>, ScriptedAnswer>> scripted_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> violations_;
  int held_ = 0;

  Publisher publisher_;
  bool revoked_ = false;
  VerifyAnswer verifyAnswer_;
  std::optional<std::pair<std::string, std::string>> session_;
  std::optional<std::string> nextToken_;
  int issued_ = 0;

  std::int64_t acceptedThrough_ = 0;
  bool strict_ = false;
  std::map<std::string, std::pair<std::string, std::string>> batches_;  // batch ID: body, acknowledgement
  std::map<std::string, std::string> plans_;
  std::map<std::string, int> acceptedEventIDs_;
  std::int64_t syncInterval_ = 15;
  std::int64_t outstandingPairingTokens_ = 0;
};

}  // namespace marlowick::fakes
