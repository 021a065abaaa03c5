#pragma once

// The one HTTP layer of the system, over libcurl: one exchange per call, TLS
// peers verified, no redirect followed, no cookie engine, no cache, a bounded
// answer and a time-out on the whole exchange. The person's proxy settings
// apply, except to this machine's own loopback addresses: a plain-http relay
// there would otherwise hand its bearer token to the proxy in clear.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlowick {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, in arrival order, one entry per line
  std::string body;

  // Names compare without regard to case. The first value, or nothing.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
};

// The exchange failed before a complete answer arrived.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "localhost", an address in 127.0.0.0/8 or "[::1]".
bool isLoopbackHost(std::string_view host);

// While one lives, the exchanges its thread performs end as soon as `token`
// is asked to stop: the one in flight at once, a later one before it starts;
// both with HttpTransportError. Scopes nest; the innermost decides.
class HttpCancellation {
 public:
  explicit HttpCancellation(std::stop_token token);
  ~HttpCancellation();
  HttpCancellation(const HttpCancellation&) = delete;
  HttpCancellation& operator=(const HttpCancellation&) = delete;

  static constexpr std::string_view message = "the exchange was cancelled";

 private:
  std::stop_token previous_;
};

class HttpSession {
 public:
  struct Options {
    std::chrono::milliseconds timeout{60'000};
    std::size_t maxResponseBytes = 16 * 1024 * 1024;
  };

  HttpSession() : HttpSession(Options{}) {}
  explicit HttpSession(Options options);
  virtual ~HttpSession() = default;

  // The process-wide session with the default options.
  static const HttpSession& shared();

  const Options& options() const { return options_; }

  // Any HTTP status is an answer; HttpTransportError otherwise. Virtual so
  // that the relay client's reading of answers can be driven without a
  // network (the fuzz targets).
  virtual HttpResponse perform(const HttpRequest& request) const;

 private:
  Options options_;
};

}  // namespace marlowick
