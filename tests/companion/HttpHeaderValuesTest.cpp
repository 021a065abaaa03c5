/*
 * Checks two header readers: Retry-After turned into a delay in seconds from a fixed now, and
 * Set-Cookie values split at cookie boundaries and merged into one name-to-value map.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companion/HttpHeaderValues.h"

namespace marlowick {
namespace {

TEST(HttpHeaderValues, RetryAfterReadsSecondsAndTheThreeDateForms) {
  Timestamp now = timestamp::fromUnixSeconds(std::int64_t{784'111'767});  // Sun, 06 Nov 1994 08:49:27 GMT
  struct Case {
    std::string value;
    std::optional<double> seconds;
  };
  // Each date form names 08:49:37, ten seconds after now, so all three give 10. A date a day
  // earlier is clamped to 0, as "-3" is. A date without GMT, or with an impossible day, gives
  // nothing.
  const Case cases[] = {
      {"120", 120},
      {" \t1.5 ", 1.5},
      {"1e2", 100},
      {"-3", 0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 10},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 10},
      {"Sun Nov  6 08:49:37 1994", 10},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HttpHeaderValues::retryAfter(c.value, now), c.seconds);
  }
}

TEST(HttpHeaderValues, FoldedSetCookieValuesSplitOnlyBetweenCookies) {
  // The comma inside the Expires date stays within the first cookie, while the commas before b=2
  // and c=3 start new cookies.
  EXPECT_EQ(
      HttpHeaderValues::splitFoldedSetCookie("a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/, b=2; Secure, c=3"),
      (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/", "b=2; Secure", "c=3"}));

  HttpResponse response;
  response.headers = {{"Set-Cookie", "__Secure-mw_session=s1; Expires=Wed, 21 Oct 2037 07:28:00 GMT, x=1"},
                      {"set-cookie", "=nameless; Path=/"},
                      {"Set-Cookie", "empty=; Path=/"},
                      {"Set-Cookie", "__Secure-mw_session=s2; HttpOnly"}};
  // Header names match in any case, and the later s2 replaces s1. The folded x=1 is still found,
  // while the pair with no name and the pair with an empty value are left out.
  EXPECT_EQ(HttpHeaderValues::cookiePairs(response),
            (std::map<std::string, std::string>{{"__Secure-mw_session", "s2"}, {"x", "1"}}));
}

}  // namespace
}  // namespace marlowick
