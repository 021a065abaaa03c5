#pragma once

// What the relay client reads out of answer headers: how long "Retry-After"
// asks to wait, and the cookies that "Set-Cookie" lines carry.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/HttpSession.h"
#include "platform/Timestamp.h"

namespace marlowick::HttpHeaderValues {

// Seconds to wait from a "Retry-After" value: a number, or an HTTP date in
// one of its three forms; 0 for the past or a negative number; nothing for
// an empty or unreadable value.
std::optional<double> retryAfter(std::string_view value, Timestamp now);
// The cookies of "Set-Cookie" values that an HTTP layer joined with ", ".
std::vector<std::string> splitFoldedSetCookie(std::string_view value);
// Cookie names to values over every "Set-Cookie" line; attributes dropped,
// a later cookie replacing an earlier one of the same name.
std::map<std::string, std::string> cookiePairs(const HttpResponse& response);

}  // namespace marlowick::HttpHeaderValues
