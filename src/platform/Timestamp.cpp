/*
 * Converts between Timestamp, a count of microseconds since the Unix epoch, and the fixed ISO text
 * "YYYY-MM-DDTHH:MM:SSZ". A day number in the Julian Day Number scale links the two sides: parse
 * turns a calendar label into one, and formatISO8601 turns one back into a label. Days before
 * 1582-10-15 use the Julian calendar through hand-written arithmetic, and later days use
 * std::chrono's Gregorian calendar. The three public parsers share one parse routine, and a Forms
 * value switches on the fraction and the offset. The remaining helpers move between Timestamp and
 * double seconds, rounding to the microsecond.
 */
#include "platform/Timestamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marlowick::timestamp {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

// Day number of 1970-01-01; adding it to a count of days since the Unix epoch gives a day number.
constexpr std::int64_t kUnixEpochJDN = 2440588;
// First Gregorian day; every smaller day number is labelled in the Julian calendar.
constexpr std::int64_t kGregorianReformJDN = 2299161;  // 1582-10-15
constexpr std::int64_t kSecondsFrom1970To2001 = 978307200;

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// Floor division that works for negative numerators.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so for a negative inexact quotient this steps one lower;
  // floorDiv(-7, 2): q = -3, remainder -1, signs differ, result -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Julian-calendar label of a day number. The distant past traces as: jdn 1721424, c 1753506, d
// 4800, e 306, m 10, which gives year 1, month 1, day 1.
CivilDate julianFromJDN(std::int64_t jdn) {
  std::int64_t c = jdn + 32082;
  std::int64_t d = floorDiv(4 * c + 3, 1461);
  std::int64_t e = c - floorDiv(1461 * d, 4);
  std::int64_t m = floorDiv(5 * e + 2, 153);
  return {d - 4800 + floorDiv(m, 10), static_cast<int>(m + 3 - 12 * floorDiv(m, 10)),
          static_cast<int>(e - floorDiv(153 * m + 2, 5) + 1)};
}

std::int64_t jdnFromJulian(const CivilDate& date) {
  // a is 1 for January and February, so the arithmetic counts years from March and the leap day
  // falls last.
  std::int64_t a = floorDiv(14 - date.month, 12);
  std::int64_t y = date.year + 4800 - a;
  std::int64_t m = date.month + 12 * a - 3;
  return date.day + floorDiv(153 * m + 2, 5) + 365 * y + floorDiv(y, 4) - 32083;
}

std::int64_t jdnFromGregorian(const CivilDate& date) {
  using namespace std::chrono;
  auto ymd = year{static_cast<int>(date.year)} / month{static_cast<unsigned>(date.month)} /
             day{static_cast<unsigned>(date.day)};
  // Days since 1970 from chrono, shifted onto the day-number scale.
  return sys_days{ymd}.time_since_epoch().count() + kUnixEpochJDN;
}

CivilDate civilFromJDN(std::int64_t jdn) {
  // The Julian branch covers every day before the reform, so the chrono branch only ever sees
  // Gregorian dates.
  if (jdn < kGregorianReformJDN) return julianFromJDN(jdn);
  using namespace std::chrono;
  year_month_day ymd{sys_days{days{jdn - kUnixEpochJDN}}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

bool isLeap(std::int64_t year, bool julian) {
  // Every fourth year; floorDiv keeps this exact for negative years.
  if (julian) return floorDiv(year, 4) * 4 == year;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The day number of a calendar label, or nothing for a day that does not
// exist (30 February, or the ten days skipped by the reform).
std::optional<std::int64_t> jdnFromCivil(const CivilDate& date) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Labels before 15 October 1582 are read as Julian dates.
  bool julian = date.year < 1582 || (date.year == 1582 && (date.month < 10 || (date.month == 10 && date.day < 15)));
  if (date.year == 1582 && date.month == 10 && date.day > 4 && date.day < 15) return std::nullopt;
  // month must be 1 to 12 here; parse checks that before calling.
  int limit = kDaysInMonth[date.month - 1] + (date.month == 2 && isLeap(date.year, julian) ? 1 : 0);
  if (date.day > limit) return std::nullopt;
  return julian ? jdnFromJulian(date) : jdnFromGregorian(date);
}

// Reads exactly count characters from at without a bounds check, so the caller must ensure at +
// count <= text.size().
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

struct Forms {
  bool fraction = false;  // "." and 1..9 digits after the seconds
  bool offset = false;    // "+HH:MM" or "-HH:MM" in place of "Z"
};

// Parses "YYYY-MM-DDTHH:MM:SS", then the forms allowed, then the zone.
std::optional<Timestamp> parse(std::string_view text, Forms forms) {
  // 20 is the length of the shortest accepted form, so indices 0 to 19 can be read without further
  // checks, including text[19] below.
  if (text.size() < 20) return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // day only gets a coarse bound here; jdnFromCivil rejects days a month does not have. A leap
  // second (60) is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int64_t micros = 0;
  std::size_t at = 19;
  if (text[at] == '.') {
    if (!forms.fraction) return std::nullopt;
    std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    std::size_t count = at - start;
    if (count < 1 || count > 9) return std::nullopt;
    // Keeps the first six digits as microseconds, pads shorter fractions with zeros and drops
    // digits seven to nine: ".5" gives 500000, and ".1234567" gives 123456.
    for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (start + i < at ? text[start + i] - '0' : 0);
  }
  std::int64_t offsetSeconds = 0;
  // Without the offset form a sign falls to the next branch and fails there, because it is not
  // "Z".
  if (at < text.size() && (text[at] == '+' || text[at] == '-') && forms.offset) {
    int offsetHours, offsetMinutes;
    if (at + 6 != text.size() || !digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    // A local time minus its offset is UTC: "+02:00" gives 7200, which is subtracted below.
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[at] == '-' ? -1 : 1);
  } else if (at + 1 != text.size() || text[at] != 'Z') {
    return std::nullopt;
  }
  auto jdn = jdnFromCivil({year, month, day});
  if (!jdn) return std::nullopt;
  std::int64_t secs = (*jdn - kUnixEpochJDN) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  // An offset can carry the instant out of the years 0000 to 9999 in UTC,
  // which every file keeps it in: such a time reads as none, never as one
  // that, once written, no reader takes back.
  std::int64_t utcYear = civilFromJDN(floorDiv(secs, 86400) + kUnixEpochJDN).year;
  if (utcYear < 0 || utcYear > 9999) return std::nullopt;
  // micros is never negative and secs is already the whole second below the instant, so adding the
  // fraction is correct for times before 1970 too.
  return Timestamp{microseconds{secs * 1'000'000 + micros}};
}

}  // namespace

Timestamp now() { return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now()); }

Timestamp fromUnixSeconds(std::int64_t secs) { return Timestamp{seconds{secs}}; }

Timestamp fromUnixSeconds(double secs) {
  // Rounds to the nearest microsecond rather than truncating.
  return Timestamp{microseconds{static_cast<std::int64_t>(std::llround(secs * 1e6))}};
}

// Exactly -719164 days: day number 1721424, which labels Julian 0001-01-01.
Timestamp distantPast() { return fromUnixSeconds(std::int64_t{-62135769600}); }

std::size_t formatISO8601(Timestamp t, std::span<char, kISO8601MaxLength> out) {
  // floor, not truncation, so half a second before 1970 formats as 1969-12-31T23:59:59Z; secOfDay
  // then stays in 0 to 86399.
  std::int64_t secs = floor<seconds>(t).time_since_epoch().count();
  std::int64_t dayNumber = floorDiv(secs, 86400);
  std::int64_t secOfDay = secs - dayNumber * 86400;
  CivilDate date = civilFromJDN(dayNumber + kUnixEpochJDN);
  if (date.year < 0 || date.year > 9999) {
    int length =
        std::snprintf(out.data(), out.size(), "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(date.year),
                      date.month, date.day, static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                      static_cast<int>(secOfDay % 60));
    // snprintf returns the length it wanted to write, so the result is capped at what fits before
    // the terminator.
    return std::min(static_cast<std::size_t>(length), out.size() - 1);
  }
  // Stores hold tens of thousands of dates; digits by hand, two at a time, beat snprintf.
  constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  // The template supplies the separators and the "Z"; each two() call below overwrites one pair of
  // zeros.
  std::copy(kForm.begin(), kForm.end(), out.begin());
  auto two = [&out](std::size_t at, std::int64_t value) {
    out[at] = static_cast<char>('0' + value / 10);
    out[at + 1] = static_cast<char>('0' + value % 10);
  };
  // The year is known to be 0 to 9999 here, so two pairs cover it: 1987 becomes "19" and "87".
  two(0, date.year / 100);
  two(2, date.year % 100);
  two(5, date.month);
  two(8, date.day);
  two(11, secOfDay / 3600);
  two(14, secOfDay / 60 % 60);
  two(17, secOfDay % 60);
  return kForm.size();
}

std::string formatISO8601(Timestamp t) {
  // A fixed-size array converts to the fixed-extent span of the overload above.
  char text[kISO8601MaxLength];
  return std::string(text, formatISO8601(t, text));
}

std::optional<Timestamp> parseISO8601(std::string_view text) { return parse(text, {}); }

std::optional<Timestamp> parseRFC3339(std::string_view text) { return parse(text, {.fraction = true}); }

std::optional<Timestamp> parseInternetDateTime(std::string_view text) {
  return parse(text, {.fraction = true, .offset = true});
}

double secondsSince2001(Timestamp t) {
  // Subtracts in whole microseconds before converting, so the double loses precision only once.
  return static_cast<double>(t.time_since_epoch().count() - kSecondsFrom1970To2001 * 1'000'000) / 1e6;
}

Timestamp fromSecondsSince2001(double secs) {
  // The result passes through fromUnixSeconds(double), so it is rounded to the microsecond.
  return fromUnixSeconds(secs + static_cast<double>(kSecondsFrom1970To2001));
}

double secondsBetween(Timestamp from, Timestamp to) { return static_cast<double>((to - from).count()) / 1e6; }

Timestamp addSeconds(Timestamp t, double secs) {
  return t + microseconds{static_cast<std::int64_t>(std::llround(secs * 1e6))};
}

}  // namespace marlowick::timestamp
