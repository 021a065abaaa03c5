/*
 * Splits an absolute URL in the generic syntax into scheme, authority (user info, host, port),
 * path, query and fragment, checking each part's characters and percent escapes. The text must be
 * valid UTF-8, so the non-ASCII bytes that path and query characters allow are whole scalars. The
 * scheme, port, host and both encoded forms are stored as written, the path is also stored
 * decoded, and the user info and fragment only set flags. queryItems later splits the stored
 * query, and percentEncoded builds text that such a query or path accepts.
 */
#include "platform/URLComponents.h"

#include "platform/Unicode.h"

namespace marlowick {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isNonASCII(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isPathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '%' || isNonASCII(c);
}
bool isQueryChar(char c) { return isPathChar(c) || c == '?'; }

// Only valid after isHex has accepted c; any other character gives a meaningless value.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// "%41" decodes to "A". A "%" without two hex digits after it gives nothing, and decoded bytes are
// not checked for UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // i + 2 >= size means fewer than two characters follow the "%", as in "a%2".
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

bool allOf(std::string_view text, bool (*accept)(char)) {
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool isValidPort(std::string_view port) {
  // At most five digits keeps value at or below 99999, so it cannot overflow. An empty port passes
  // with value 0.
  if (port.size() > 5 || !allOf(port, isDigit)) return false;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 65535;
}

bool isValidHost(std::string_view host) {
  if (host.starts_with('[')) {
    // A bracketed host needs at least one character between the brackets, and only hex digits,
    // colons and dots are checked inside.
    if (host.size() < 3 || !host.ends_with(']')) return false;
    return allOf(host.substr(1, host.size() - 2), [](char c) { return isHex(c) || c == ':' || c == '.'; });
  }
  return !host.empty() && allOf(host, isUnreserved);
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  if (!unicode::isValidUTF8(text)) return std::nullopt;

  URLComponents url;
  std::size_t colon = text.find(':');
  // The first colon ends the scheme, which must start with a letter.
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!allOf(scheme, [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  url.scheme = scheme;
  std::string_view rest = text.substr(colon + 1);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The authority ends at the first "/", "?" or "#", or at the end of the text.
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    // The last "@" separates the user info, so an "@" inside the user info would fail its
    // character check.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      if (!allOf(userInfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; }) ||
          !percentDecoded(userInfo)) {
        return std::nullopt;
      }
      url.hasUserInfo = true;
      authority.remove_prefix(at + 1);
    }
    // A colon inside "[...]" is part of the address, so the port colon is searched after "]".
    // Without a "]", find returns npos, and the whole authority becomes a host that isValidHost
    // then rejects.
    std::size_t portColon = authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.find(':');
    std::string_view host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) {
      std::string_view port = authority.substr(portColon + 1);
      if (!isValidPort(port)) return std::nullopt;
      // "host:" with nothing after the colon is accepted, with hasPort false.
      url.hasPort = !port.empty();
      url.port = port;
    }
    if (!host.empty() && !isValidHost(host)) return std::nullopt;
    url.host = host;
  }

  // The path runs to the first "?" or "#"; a "?" after a "#" belongs to the fragment.
  std::size_t queryStart = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, queryStart);
  if (!allOf(path, isPathChar)) return std::nullopt;
  auto decodedPath = percentDecoded(path);
  if (!decodedPath) return std::nullopt;
  url.percentEncodedPath = path;
  url.path = std::move(*decodedPath);

  if (queryStart != std::string_view::npos) {
    std::string_view tail = rest.substr(queryStart);
    std::size_t hash = tail.find('#');
    std::string_view query = tail.substr(0, hash);
    // query keeps its leading "?", so a bare "?" still sets hasQuery, with an empty
    // percentEncodedQuery. A tail that starts with "#" leaves query empty.
    if (!query.empty()) {
      url.hasQuery = true;
      url.percentEncodedQuery = query.substr(1);
      if (!allOf(query.substr(1), isQueryChar) || !percentDecoded(query.substr(1))) return std::nullopt;
    }
    if (hash != std::string_view::npos) {
      url.hasFragment = true;
      std::string_view fragment = tail.substr(hash + 1);
      // The fragment is only checked; its text is not stored.
      if (!allOf(fragment, isQueryChar) || !percentDecoded(fragment)) return std::nullopt;
    }
  }
  return url;
}

std::vector<std::string> URLComponents::pathPieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs once more when start equals the size, which stops the loop. "/a//b/" gives "a" and "b",
  // and an empty path gives no pieces.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) pieces.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

std::vector<URLComponents::QueryItem> URLComponents::queryItems() const {
  std::vector<QueryItem> items;
  if (!hasQuery) return items;
  // parse() checked every escape, and no split below can cut one.
  std::string_view query = percentEncodedQuery;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    std::size_t equals = item.find('=');
    // "a=1&b&c=" gives (a, "1"), (b, none) and (c, ""): only the first "=" splits, so later ones
    // stay in the value.
    QueryItem decoded{percentDecoded(item.substr(0, equals)).value_or(""), std::nullopt};
    if (equals != std::string_view::npos) decoded.value = percentDecoded(item.substr(equals + 1)).value_or("");
    items.push_back(std::move(decoded));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

std::string URLComponents::percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each other byte, including each byte of a non-ASCII scalar, becomes "%" and two uppercase
    // hex digits, so a space becomes "%20".
    if (isUnreserved(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace marlowick
