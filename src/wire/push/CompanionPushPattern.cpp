#include "wire/push/CompanionPushPattern.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/CompanionPattern.h"

namespace marlowick::wire::CompanionPushPattern {

namespace {

constexpr std::string_view kScheme = "https://";

// How a parser reads a leading zero in a numeric host: the C library and URL
// parsers read octal, some address parsers decimal.
enum class LeadingZero { octal, decimal };

// One part of a numeric IPv4 host: "0x" then hex, a leading "0" then octal
// or decimal, otherwise decimal.
std::optional<std::uint64_t> addressPart(std::string_view part, LeadingZero leadingZero) {
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0' && leadingZero == LeadingZero::octal) {
    base = 8;
    part.remove_prefix(1);
  } else if (part.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  return value;
}

// "a", "a.b", "a.b.c" or "a.b.c.d", each part numeric; the last part fills
// the bytes the others leave.
std::optional<std::string> dottedQuad(std::string_view host, LeadingZero leadingZero) {
  std::vector<std::uint64_t> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    auto part = addressPart(host.substr(start, dot == std::string_view::npos ? dot : dot - start), leadingZero);
    if (!part || parts.size() == 4) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::uint64_t address = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (8 * (3 - i));
  }
  std::uint64_t last = parts.back();
  if (last >> (8 * (4 - (parts.size() - 1))) != 0) return std::nullopt;
  address |= last;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The endpoint with its host as a resolver reads it. The endpoint has passed
// the allowed pattern, so the host runs from the scheme to ":", "/" or the end.
std::string resolvedSpelling(std::string_view endpoint, LeadingZero leadingZero) {
  std::string_view rest = endpoint.substr(kScheme.size());
  std::size_t hostEnd = std::min(rest.find_first_of(":/"), rest.size());
  std::string host(rest.substr(0, hostEnd));
  std::transform(host.begin(), host.end(), host.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (auto quad = dottedQuad(host, leadingZero)) host = *quad;
  return std::string(kScheme) + host + std::string(rest.substr(hostEnd));
}

bool isForbidden(std::string_view endpoint) {
  return std::ranges::any_of(pushEndpointForbidden, [endpoint](std::string_view pattern) {
    return CompanionPattern::contains(endpoint, pattern);
  });
}

}  // namespace

bool isSafeEndpoint(std::string_view endpoint) {
  if (!CompanionPattern::matches(endpoint, pushEndpointAllowed)) return false;
  return !isForbidden(endpoint) && !isForbidden(resolvedSpelling(endpoint, LeadingZero::octal)) &&
         !isForbidden(resolvedSpelling(endpoint, LeadingZero::decimal));
}

}  // namespace marlowick::wire::CompanionPushPattern
