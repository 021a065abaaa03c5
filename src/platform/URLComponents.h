#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick {

// An absolute URL in the generic syntax, split into the parts that callers
// check. Non-ASCII in the path, query and fragment is taken as already-decoded
// text, the way browsers read an international URL.
struct URLComponents {
  std::string scheme;
  bool hasUserInfo = false;
  bool hasPort = false;
  std::string port;  // the digits after the host's colon, when there are any
  std::string host;
  std::string percentEncodedPath;
  std::string path;  // percent-decoded
  bool hasQuery = false;
  std::string percentEncodedQuery;  // without the "?"
  bool hasFragment = false;

  struct QueryItem {
    std::string name;                  // percent-decoded
    std::optional<std::string> value;  // percent-decoded; none without "="
  };
  // The query's "&"-separated items, in order; none without a query.
  std::vector<QueryItem> queryItems() const;

  // Nothing when the text is not such a URL (or not UTF-8).
  static std::optional<URLComponents> parse(std::string_view text);
  // The pieces of a path between slashes, empty ones dropped.
  static std::vector<std::string> pathPieces(std::string_view path);
  // Every byte but the unreserved characters (letters, digits, "-._~") as
  // "%XX", so that the text stands as one query value or path piece.
  static std::string percentEncoded(std::string_view text);
};

}  // namespace marlowick
