/*
 * Carries out one HTTP exchange per perform call, running a libcurl easy handle on a private multi
 * handle. perform sets the request options and points libcurl at onHeader and onBody. Those
 * callbacks fill a shared Exchange with the final answer's headers and a body bounded by
 * maxResponseBytes. performCancellably drives the transfer until it ends or until the thread's
 * current stop token asks to stop; HttpCancellation scopes install that token through a
 * thread_local. perform then turns the Exchange flags and libcurl's result into a response or an
 * HttpTransportError.
 */
#include "companion/HttpSession.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/URLComponents.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the lambda throws, call_once leaves the flag unset, so the next perform tries the global
    // init again.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpTransportError("the HTTP library failed to start");
  });
}

struct Exchange {
  HttpResponse response;
  std::size_t limit = 0;
  bool tooLarge = false;
  bool readingHeaders = false;  // from a status line to the blank line after its headers
};

// Returning fewer bytes than offered makes libcurl abort with a write error. For example, with
// limit 10 and 8 bytes held, a 4-byte chunk gives 12 > 10: the body stays at 8, and tooLarge tells
// perform why the transfer failed.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t bytes = size * count;
  if (exchange.response.body.size() + bytes > exchange.limit) {
    exchange.tooLarge = true;
    return 0;  // aborts the transfer
  }
  exchange.response.body.append(data, bytes);
  return bytes;
}

// Called once per header line, including the status line and the closing blank line. A line with
// no colon, or one starting with a colon, adds no header.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer's headers are not the answer's.
    exchange.response.headers.clear();
    exchange.readingHeaders = true;
  } else if (line == "\r\n" || line == "\n") {
    // If the transfer fails before this blank line, readingHeaders stays true, and perform relies
    // on that to recognise an over-long header line.
    exchange.readingHeaders = false;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    auto trimmed = [](std::string_view part) { return std::string(unicode::trimOptionalWhiteSpace(part, "\r\n")); };
    exchange.response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Default-constructed, it has no stop state. Outside any HttpCancellation scope, stop is never
// requested and the stop_callback in performCancellably registers nothing.
thread_local std::stop_token currentCancellation;

// Runs the transfer on a multi handle, so that a stop request from another
// thread can wake the wait at once instead of at libcurl's next timer.
CURLcode performCancellably(CURL* curl) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) throw HttpTransportError("the HTTP library could not create a request");
  if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
    throw HttpTransportError("the HTTP library could not start a request");
  }
  // Declared after multi, so it is destroyed first: the easy handle leaves the multi handle before
  // curl_multi_cleanup runs, and perform can still query it afterwards.
  struct Added {
    CURLM* multi;
    CURL* curl;
    ~Added() { curl_multi_remove_handle(multi, curl); }
  } added{multi.get(), curl};

  const std::stop_token stop = currentCancellation;
  // curl_multi_wakeup ends a curl_multi_poll wait early from another thread, and the loop then
  // sees stop_requested at its top. Declared last, the callback is unregistered before the multi
  // handle goes away.
  std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
  while (true) {
    // Checked before the first curl_multi_perform as well, so an already stopped token ends the
    // exchange before libcurl does any transfer work.
    if (stop.stop_requested()) throw HttpTransportError(std::string(HttpCancellation::message));
    int running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code == CURLM_OK && running == 0) break;
    if (code == CURLM_OK) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (code != CURLM_OK) throw HttpTransportError(curl_multi_strerror(code));
  }
  int left = 0;
  // Only the DONE message for this handle carries the transfer's result; without one the exchange
  // counts as a receive error.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) return message->data.result;
  }
  return CURLE_RECV_ERROR;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (unicode::asciiLower(host) == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    std::string inner(host.substr(1, host.size() - 2));
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// Swaps the token in and keeps the one it replaced; the destructor puts that one back, so nested
// scopes unwind to the outer token.
HttpCancellation::HttpCancellation(std::stop_token token)
    : previous_(std::exchange(currentCancellation, std::move(token))) {}

HttpCancellation::~HttpCancellation() { currentCancellation = std::move(previous_); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (unicode::equalsIgnoringASCIICase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (unicode::equalsIgnoringASCIICase(key, name)) values.push_back(value);
  }
  return values;
}

HttpSession::HttpSession(Options options) : options_(options) {}

const HttpSession& HttpSession::shared() {
  static const HttpSession session;
  return session;
}

HttpResponse HttpSession::perform(const HttpRequest& request) const {
  initialiseCurl();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw HttpTransportError("the HTTP library could not create a request");
  CURL* curl = handle.get();

  Exchange exchange;
  exchange.limit = options_.maxResponseBytes;
  char reason[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    // curl_slist_append returns the head of the list, which is the same pointer after the first
    // call. release must come before reset, or reset would free the list it is about to own again.
    // On failure the old list stays owned.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) throw HttpTransportError("out of memory building a request");
    (void)headers.release();
    headers.reset(extended);
  };
  for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
  addHeader("Expect:");  // no 100-continue round trip

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    // libcurl reads POSTFIELDS from the caller's buffer rather than copying it, so request's body
    // must stay unchanged for the whole call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (auto url = URLComponents::parse(request.url); url && isLoopbackHost(url->host)) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // overrides every *_proxy variable
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);

  CURLcode code = performCancellably(curl);
  // Tested first, because the aborted write also leaves a failing code that would otherwise be
  // reported as a generic write error.
  if (exchange.tooLarge) {
    throw HttpTransportError("the answer exceeds " + std::to_string(options_.maxResponseBytes) + " bytes");
  }
  // libcurl 7.88 reports a header line over its limit as memory running
  // out, with the error buffer empty. The relay did answer: an allocation
  // failing in the very headers is far less likely than a header too long.
  if (code == CURLE_OUT_OF_MEMORY && !reason[0] && exchange.readingHeaders) {
    throw HttpTransportError("the answer has a header line over " + std::to_string(CURL_MAX_HTTP_HEADER) + " bytes");
  }
  if (code != CURLE_OK) {
    // libcurl's own detail is preferred over the generic text for the code.
    std::string message = reason[0] ? std::string(reason) : std::string(curl_easy_strerror(code));
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw HttpTransportError(message);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  return std::move(exchange.response);
}

}  // namespace marlowick
