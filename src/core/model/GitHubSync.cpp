/*
 * Turns pasted text into an issue connection. The trimmed text, parsed by URLComponents, must be
 * https with a host and no user info, query or fragment. Its path must be exactly owner, name,
 * "issues" and a positive number. The issue URL is rebuilt from these parts with the host
 * lowercased, and a fresh UUID becomes the generation. checkRepository runs the same checks on an
 * issue URL it builds on the web host.
 */
#include "core/model/GitHubSync.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/model/StoreError.h"
#include "platform/Crypto.h"
#include "platform/URLComponents.h"
#include "platform/Unicode.h"

namespace marlowick::GitHubSync {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view text, bool (*accept)(char)) {
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

// An optional sign, then ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !allOf(text, isDigit)) return std::nullopt;
  // Leading zeros are stripped before from_chars, so "0009" parses as 9 and "000" returns 0 at
  // once.
  std::size_t firstSignificant = text.find_first_not_of('0');
  if (firstSignificant == std::string_view::npos) return 0;
  text.remove_prefix(firstSignificant);
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further: "-9223372036854775808" has magnitude kMax + 1 and
    // maps to the minimum, which negating an int64 could not produce.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// "." and ".." are refused as well: pasted into a `gh api` path they would
// climb out of the repository.
bool isNamePiece(std::string_view piece) {
  if (piece == "." || piece == "..") return false;
  for (char32_t c : unicode::toScalars(piece)) {
    if (!unicode::isLetter(c) && !unicode::isNumber(c) && c != U'-' && c != U'_' && c != U'.') return false;
  }
  return true;
}

[[noreturn]] void refuse(std::string_view message) { throw StoreError::conflict(std::string(message)); }

}  // namespace

GitHubConnection connection(std::string_view text) {
  std::string trimmed = unicode::trim(text);
  auto url = URLComponents::parse(trimmed);
  if (!url || url->scheme != "https" || url->host.empty()) refuse(kCompleteURLMessage);
  if (url->hasUserInfo || url->hasQuery || url->hasFragment) refuse(kCompleteURLMessage);

  auto pieces = URLComponents::pathPieces(url->path);
  if (pieces.size() != 4 || pieces[2] != "issues") refuse(kIssueURLMessage);
  auto number = decimalInteger(pieces[3]);
  // Zero and negative numbers are refused, so ".../issues/0" and ".../issues/-3" fail as non-issue
  // URLs.
  if (!number || *number < 1) refuse(kIssueURLMessage);
  if (!isNamePiece(pieces[0]) || !isNamePiece(pieces[1])) refuse(kIssueURLMessage);

  GitHubConnection result;
  result.repository = pieces[0] + "/" + pieces[1];
  result.issueNumber = *number;
  result.issueURL =
      "https://" + unicode::asciiLower(url->host) + "/" + result.repository + "/issues/" + std::to_string(*number);
  result.generation = crypto::newUUID();
  return result;
}

void checkRepository(std::string_view repository) {
  std::string url = "https://";
  url += GitHubConnection::kWebHost;
  url += '/';
  url += repository;
  url += "/issues/1";
  // Only the throw matters; the built connection and its new generation are discarded.
  connection(url);
}

}  // namespace marlowick::GitHubSync
