/*
 * Finds the host of a connection's issue URL with a small parser. The text must hold no spaces,
 * control bytes, non-ASCII bytes or characters that never stand unescaped. It also needs a valid
 * scheme and a "//" authority. User info and port are cut away and the host is lowercased, and
 * host() falls back to the web host whenever this yields nothing.
 */
#include "core/model/GitHubConnection.h"

#include <algorithm>
#include <string_view>

namespace marlowick {

namespace {

bool isSchemeCharacter(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters that never stand unescaped in a URL; their presence means the text is not one.
bool isForbiddenInURL(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

// The host of an absolute "scheme://authority..." URL, or empty when there is none.
std::string parseHost(std::string_view url) {
  // Any byte at 0x7F or above fails here, so a URL with raw non-ASCII text falls back to the web
  // host.
  if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) { return isForbiddenInURL(c); })) return {};
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(url[i], i == 0)) return {};
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    // A bracketed IPv6 literal comes back without its brackets: "[::1]:8080" gives "::1".
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

}  // namespace

std::string GitHubConnection::host() const {
  std::string host = parseHost(issueURL);
  if (host.empty()) return std::string(kWebHost);
  return host;
}

}  // namespace marlowick
