/*
 * Tests converting a Timestamp, a count of microseconds, to and from date text. formatISO8601
 * writes whole seconds, floored, with Julian dates before 1582-10-15, and has a string form and a
 * buffer-filling form. parseISO8601 accepts only that exact written form. parseRFC3339 also keeps
 * fractions, and parseInternetDateTime also takes numeric offsets but rejects results outside the
 * years the ISO form can be read back from.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/Timestamp.h"

namespace marlowick::timestamp {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The fraction is dropped by flooring, not truncation towards zero, so -1 µs writes the last
// second before the epoch rather than the epoch itself.
TEST(Timestamp, FormatsFlooredWholeSeconds) {
  struct Case {
    std::int64_t micros;
    const char* text;
  };
  for (const Case& c : {
           Case{1769850300'999000, "2026-01-31T09:05:00Z"},
           Case{0, "1970-01-01T00:00:00Z"},
           Case{-1, "1969-12-31T23:59:59Z"},  // floors towards the past
           Case{951782400'000000, "2000-02-29T00:00:00Z"},
           Case{-12219292800'000000, "1582-10-15T00:00:00Z"},                 // first Gregorian day
           Case{-12219292800'000000 - 86400'000000, "1582-10-04T00:00:00Z"},  // Julian the day before
           Case{-62135769600'000000, "0001-01-01T00:00:00Z"},
           Case{253402300799'000000, "9999-12-31T23:59:59Z"},
       }) {
    EXPECT_EQ(formatISO8601(Timestamp{microseconds{c.micros}}), c.text);
    // The round trip is checked only for whole-second values, because the written text has no
    // fraction: the first case's 999000 µs would read back as 1769850300 s and differ.
    if (c.micros % 1'000'000 == 0) {
      EXPECT_EQ(parseISO8601(c.text), Timestamp{microseconds{c.micros}});
    }
  }
}

// Writers of many dates use the form that fills a buffer; it must say exactly
// what the string form says, also where the year takes more than four places.
TEST(Timestamp, BufferFormMatchesStringForm) {
  struct Case {
    Timestamp at;
    const char* text;
  };
  auto seconds = [](std::int64_t s) { return fromUnixSeconds(s); };
  for (const Case& c : {
           Case{seconds(1767225600), "2026-01-01T00:00:00Z"}, Case{Timestamp{microseconds{-1}}, "1969-12-31T23:59:59Z"},
           Case{distantPast(), "0001-01-01T00:00:00Z"}, Case{seconds(-62135769601), "0000-12-31T23:59:59Z"},
           Case{seconds(-62198841600), "-001-01-02T00:00:00Z"},  // Julian, before year 0
           Case{seconds(-12219292801), "1582-10-04T23:59:59Z"},  // the last Julian second
           Case{seconds(-30610224000), "0999-12-27T00:00:00Z"}, Case{seconds(253402300800), "10000-01-01T00:00:00Z"},
           Case{seconds(-100000000000), "-1199-02-26T14:13:20Z"},
           Case{Timestamp::min(), "-290302-12-10T19:59:05Z"},  // the longest text
       }) {
    // Timestamp::min() writes the longest text, so kISO8601MaxLength must hold it. The '#' fill
    // makes any overstated length show up as '#' in the comparison.
    std::array<char, kISO8601MaxLength> buffer;
    buffer.fill('#');
    std::size_t length = formatISO8601(c.at, buffer);
    EXPECT_EQ(std::string_view(buffer.data(), length), c.text);
    EXPECT_EQ(formatISO8601(c.at), c.text);
  }
}

TEST(Timestamp, DistantPastRoundTrips) {
  EXPECT_EQ(formatISO8601(distantPast()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseISO8601("0001-01-01T00:00:00Z"), distantPast());
}

// Each rejected text differs in one way: a fraction, an offset, a lowercase z, a space, missing
// seconds, hour 24, second 60, month 13, a non-leap February 29, a day in the 1582 gap, a trailing
// newline, a leading space, or nothing at all.
TEST(Timestamp, ISOReaderAcceptsOnlyTheWrittenForm) {
  for (const char* text :
       {"2026-01-31T09:05:00.5Z", "2026-01-31T09:05:00+00:00", "2026-01-31T09:05:00z", "2026-01-31 09:05:00Z",
        "2026-01-31T09:05Z", "2026-01-31T24:00:00Z", "2026-01-31T23:59:60Z", "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z", "1582-10-10T00:00:00Z", "2026-01-31T09:05:00Z\n", " 2026-01-31T09:05:00Z", ""}) {
    EXPECT_FALSE(parseISO8601(text)) << text;
  }
  EXPECT_TRUE(parseISO8601("2024-02-29T00:00:00Z"));
  // 1500 is divisible by 4, so it is a leap year in the Julian calendar used for that year, though
  // not in the Gregorian one.
  EXPECT_TRUE(parseISO8601("1500-02-29T00:00:00Z"));  // a Julian leap day
}

TEST(Timestamp, RFC3339KeepsFractions) {
  EXPECT_EQ(parseRFC3339("2026-01-31T09:05:00.5Z"), Timestamp{microseconds{1769850300'500000}});
  // Nine fraction digits are cut to six, not rounded: .123456789 gives 123456 µs.
  EXPECT_EQ(parseRFC3339("2026-01-31T09:05:00.123456789Z"), Timestamp{microseconds{1769850300'123456}});
  EXPECT_EQ(formatISO8601(*parseRFC3339("2026-01-31T09:05:00.5Z")), "2026-01-31T09:05:00Z");
  for (const char* text : {"2026-01-31T09:05:00.1234567891Z", "2026-01-31T09:05:00.Z", "2026-01-31T09:05:00+00:00"}) {
    EXPECT_FALSE(parseRFC3339(text)) << text;
  }
}

TEST(Timestamp, SecondsSince2001) {
  EXPECT_EQ(secondsSince2001(fromUnixSeconds(std::int64_t{978307200})), 0.0);
  EXPECT_EQ(secondsSince2001(Timestamp{microseconds{978307200'250000}}), 0.25);
  // 787000000.5 s after 2001 adds 978307200 Unix seconds, times 10^6, plus 500000 µs.
  EXPECT_EQ(fromSecondsSince2001(787000000.5), Timestamp{microseconds{(978307200LL + 787000000) * 1000000 + 500000}});
}

// The offset is subtracted from the local time: 10:35+01:30 and 04:05-05:00 both give 09:05Z.
TEST(Timestamp, InternetDateTimesTakeFractionsAndOffsets) {
  const Timestamp at = Timestamp{microseconds{1769850300'000000}};  // 2026-01-31T09:05:00Z
  struct Case {
    const char* text;
    std::optional<Timestamp> expected;
  };
  for (const Case& c :
       {Case{"2026-01-31T09:05:00Z", at}, Case{"2026-01-31T09:05:00.25Z", at + milliseconds(250)},
        Case{"2026-01-31T10:35:00+01:30", at}, Case{"2026-01-31T04:05:00.5-05:00", at + milliseconds(500)},
        Case{"2026-01-31T09:05:00+00:00", at}, Case{"2026-01-31T09:05:00+0100", std::nullopt},
        Case{"2026-01-31T09:05:00+24:00", std::nullopt}, Case{"2026-01-31T09:05:00+01", std::nullopt},
        Case{"2026-01-31T09:05:00", std::nullopt}, Case{"2026-01-31T09:05:00Z ", std::nullopt}}) {
    EXPECT_EQ(parseInternetDateTime(c.text), c.expected) << c.text;
  }
}

// An offset may not carry a time out of the years the ISO form writes, or a
// store that kept it could not read itself back.
TEST(Timestamp, InternetDateTimesStayWithinTheWrittenYears) {
  // +00:01 on 0000-01-01 midnight moves the time to before year 0000, and -00:01 on 9999's last
  // second moves it past 9999.
  for (const char* text : {"0000-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00.5+23:59"}) {
    EXPECT_FALSE(parseInternetDateTime(text)) << text;
  }
  for (const char* text : {"0000-01-01T00:00:00-00:01", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59+00:01",
                           "9999-12-31T23:59:59.999999Z"}) {
    auto at = parseInternetDateTime(text);
    ASSERT_TRUE(at) << text;
    // Formatting and reparsing gives the value floored to seconds, so .999999Z comes back as
    // 23:59:59.
    EXPECT_EQ(parseISO8601(formatISO8601(*at)), std::chrono::floor<std::chrono::seconds>(*at)) << text;
  }
}

}  // namespace
}  // namespace marlowick::timestamp
