#include "companion/CompanionRelayURL.h"

#include "companion/CompanionRelayError.h"
#include "companion/HttpSession.h"
#include "platform/URLComponents.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

// The received text for an error message, with any user info masked: it
// would hold a password.
std::string quotedForMessage(std::string_view text) {
  std::string shown(text);
  if (std::size_t scheme = shown.find("://"); scheme != std::string::npos) {
    std::size_t start = scheme + 3;
    std::size_t end = shown.find_first_of("/?#", start);
    std::size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) shown.replace(start, at - start, "***");
  }
  return "\"" + shown + "\"";
}

}  // namespace

CompanionRelayURL CompanionRelayURL::parse(std::string_view relayBaseURL) {
  auto refuse = [&] {
    return CompanionRelayError::misconfigured("relay URL must be an absolute http(s) URL, got " +
                                              quotedForMessage(relayBaseURL));
  };
  std::string trimmed = unicode::trim(relayBaseURL);
  auto url = URLComponents::parse(trimmed);
  if (!url) throw refuse();
  std::string scheme = unicode::asciiLower(url->scheme);
  if ((scheme != "https" && scheme != "http") || url->host.empty()) throw refuse();
  // User info would put a password into a settings file that holds no
  // secret; a query or a fragment would swallow the API path.
  if (url->hasUserInfo || url->hasQuery || url->hasFragment) throw refuse();
  // The token, the session cookie and the sign-in code must not travel in
  // clear beyond this machine.
  if (scheme == "http" && !isLoopbackHost(url->host)) {
    throw CompanionRelayError::misconfigured(
        "relay URL must use https unless it names this machine (localhost, 127.0.0.0/8 or ::1), got " +
        quotedForMessage(relayBaseURL));
  }

  CompanionRelayURL relay;
  relay.baseURL = trimmed;
  while (!relay.baseURL.empty() && relay.baseURL.back() == '/') relay.baseURL.pop_back();
  if (!relay.baseURL.ends_with(apiPathPrefix)) relay.baseURL += apiPathPrefix;
  if (!URLComponents::parse(relay.baseURL)) {
    throw CompanionRelayError::misconfigured("relay URL could not be resolved");
  }
  relay.origin = scheme + "://" + url->host;
  if (url->hasPort) relay.origin += ":" + url->port;
  return relay;
}

}  // namespace marlowick
