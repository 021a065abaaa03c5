#pragma once

#include <string>
#include <string_view>

namespace marlowick {

// A relay URL as the relay client uses it. The origin is also what a secret
// the relay gave is kept with, so that it goes back to that relay only.
struct CompanionRelayURL {
  std::string baseURL;  // the relay URL with the API prefix, without a trailing slash
  std::string origin;   // the lower-cased scheme, the host as written and the port when one is named

  static constexpr std::string_view apiPathPrefix = "/api/companion/v1";

  // Refuses, with a misconfigured relay error, a text that is not an
  // absolute http(s) URL with a host; plain http unless the host is this
  // machine's loopback; and user info, a query or a fragment.
  static CompanionRelayURL parse(std::string_view relayBaseURL);
};

}  // namespace marlowick
