#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marlowick {

// An instant in UTC with microsecond resolution.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

namespace timestamp {

Timestamp now();
Timestamp fromUnixSeconds(double seconds);
Timestamp fromUnixSeconds(std::int64_t seconds);

// The platform's "distant past": 1 January of year 1 in the Julian calendar.
Timestamp distantPast();

// "YYYY-MM-DDTHH:MM:SSZ", floored to the whole second. Instants before the
// Gregorian reform (1582-10-15) are labelled in the Julian calendar, as the
// original platform did, so the distant past reads "0001-01-01T00:00:00Z".
std::string formatISO8601(Timestamp t);

// Room for any instant's ISO text, far years with a sign or more digits included.
inline constexpr std::size_t kISO8601MaxLength = 40;

// The same text without an allocation, for writers of many dates: fills the
// front of `out` and returns the length. It needs no escaping in JSON.
std::size_t formatISO8601(Timestamp t, std::span<char, kISO8601MaxLength> out);

// Accepts exactly the form formatISO8601 writes; no fraction, no offset.
std::optional<Timestamp> parseISO8601(std::string_view text);

// RFC 3339 UTC as the companion wire speaks it: like the ISO form, with an
// optional fraction of 1 to 9 digits that is kept (to the microsecond).
std::optional<Timestamp> parseRFC3339(std::string_view text);

// An internet date-time as agent transcripts write it: the RFC 3339 form with
// an optional fraction of 1 to 9 digits (kept to the microsecond) and the zone
// either "Z" or an offset "+HH:MM" / "-HH:MM". None for an instant outside the
// years 0000 to 9999 in UTC, which the ISO form could not write back.
std::optional<Timestamp> parseInternetDateTime(std::string_view text);

// Seconds since 2001-01-01T00:00:00Z, fractions kept.
double secondsSince2001(Timestamp t);
Timestamp fromSecondsSince2001(double seconds);

// Elapsed seconds from `from` to `to`, fractions kept.
double secondsBetween(Timestamp from, Timestamp to);
Timestamp addSeconds(Timestamp t, double seconds);

}  // namespace timestamp
}  // namespace marlowick
