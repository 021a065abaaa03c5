/*
 * Reads the two response headers the relay client needs. retryAfter trims the value and tries it
 * as a decimal number of seconds. Failing that, it hands the value to the three HTTP date parsers
 * in turn; each walks the text with its own DateScanner and fills a std::tm that toTimestamp turns
 * into a Timestamp. splitFoldedSetCookie cuts a joined Set-Cookie value at the commas that start a
 * new cookie, and cookiePairs runs it over every Set-Cookie line to keep each cookie's name and
 * value.
 */
#include "companion/HttpHeaderValues.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Regex.h"
#include "platform/Unicode.h"

namespace marlowick::HttpHeaderValues {

namespace {

// Cursor over one date string. Each reader consumes what it matched and reports success, or
// reports failure. A failing number or time read may already have moved position_, so a scanner
// serves one parse attempt only.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }
  bool literal(std::string_view expected) {
    if (text_.substr(position_, expected.size()) != expected) return false;
    position_ += expected.size();
    return true;
  }
  bool spaces() {
    std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] == ' ') ++position_;
    return position_ > start;
  }
  // Exactly `minDigits` to `maxDigits` digits.
  std::optional<int> number(int minDigits, int maxDigits) {
    // Stops at maxDigits even if more digits follow and leaves them for the next reader. For
    // example, number(4, 4) on "19945" returns 1994, and the spaces() after it then fails on "5".
    int value = 0, digits = 0;
    while (position_ < text_.size() && digits < maxDigits && text_[position_] >= '0' && text_[position_] <= '9') {
      value = value * 10 + (text_[position_++] - '0');
      ++digits;
    }
    if (digits < minDigits) return std::nullopt;
    return value;
  }
  // The index of the name that follows, compared without regard to case.
  template <std::size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    // Candidates are tried in array order and the first full match wins. Near the end of the text,
    // substr yields fewer characters, so a cut-off name never matches. For kMonths the index
    // serves directly as tm_mon, with Jan as 0.
    for (std::size_t i = 0; i < N; ++i) {
      std::string_view candidate = text_.substr(position_, names[i].size());
      if (unicode::equalsIgnoringASCIICase(candidate, names[i])) {
        position_ += names[i].size();
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // Each field takes exactly two digits. The fields are stored before the range check, but every
  // caller discards t on failure. A seconds value of 60 passes the check.
  bool time(std::tm& into) {
    auto hours = number(2, 2);
    if (!hours || !literal(":")) return false;
    auto minutes = number(2, 2);
    if (!minutes || !literal(":")) return false;
    auto seconds = number(2, 2);
    if (!seconds) return false;
    into.tm_hour = *hours;
    into.tm_min = *minutes;
    into.tm_sec = *seconds;
    return *hours < 24 && *minutes < 60 && *seconds < 61;
  }
  bool zone() { return name(std::array<std::string_view, 2>{"GMT", "UTC"}).has_value(); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// Refuses impossible days by letting timegm normalise a copy and checking that the day survived.
// For example, 31 Feb in a common year becomes 3 Mar, and 3 differs from 31.
std::optional<Timestamp> toTimestamp(const std::tm& fields) {
  std::tm copy = fields;
  if (copy.tm_mday < 1 || copy.tm_mday > 31) return std::nullopt;
  time_t seconds = ::timegm(&copy);
  if (copy.tm_mday != fields.tm_mday) return std::nullopt;  // 31 February rolled over
  return timestamp::fromUnixSeconds(static_cast<std::int64_t>(seconds));
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Timestamp> parseRFC1123(std::string_view text) {
  DateScanner s(text);
  std::tm t{};
  // The weekday is checked for form only; it is never compared with the date.
  if (!s.name(kShortDays) || !s.literal(", ")) return std::nullopt;
  auto day = s.number(1, 2);
  if (!day || !s.spaces()) return std::nullopt;
  auto month = s.name(kMonths);
  if (!month || !s.spaces()) return std::nullopt;
  auto year = s.number(4, 4);
  if (!year || !s.spaces() || !s.time(t) || !s.spaces() || !s.zone() || !s.atEnd()) return std::nullopt;
  t.tm_mday = *day;
  t.tm_mon = *month;
  t.tm_year = *year - 1900;
  return toTimestamp(t);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years
// ahead is read in the past century.
std::optional<Timestamp> parseRFC850(std::string_view text, Timestamp now) {
  DateScanner s(text);
  std::tm t{};
  if (!s.name(kLongDays) || !s.literal(", ")) return std::nullopt;
  auto day = s.number(1, 2);
  if (!day || !s.literal("-")) return std::nullopt;
  auto month = s.name(kMonths);
  if (!month || !s.literal("-")) return std::nullopt;
  auto year = s.number(2, 2);
  if (!year || !s.spaces() || !s.time(t) || !s.spaces() || !s.zone() || !s.atEnd()) return std::nullopt;
  std::time_t nowSeconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
  std::tm nowFields{};
  ::gmtime_r(&nowSeconds, &nowFields);
  int currentYear = nowFields.tm_year + 1900;
  // Puts the two digits into the current century. With a current year of 2030, "94" first gives
  // 2094, which is over 2080 and so becomes 1994; "40" stays 2040.
  int fullYear = currentYear / 100 * 100 + *year;
  if (fullYear > currentYear + 50) fullYear -= 100;
  t.tm_mday = *day;
  t.tm_mon = *month;
  t.tm_year = fullYear - 1900;
  return toTimestamp(t);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Timestamp> parseAsctime(std::string_view text) {
  DateScanner s(text);
  std::tm t{};
  // spaces() takes any run, so the space-padded day in "Nov  6" and the unpadded form both read.
  if (!s.name(kShortDays) || !s.spaces()) return std::nullopt;
  auto month = s.name(kMonths);
  if (!month || !s.spaces()) return std::nullopt;
  auto day = s.number(1, 2);
  if (!day || !s.spaces() || !s.time(t) || !s.spaces()) return std::nullopt;
  auto year = s.number(4, 4);
  if (!year || !s.atEnd()) return std::nullopt;
  t.tm_mday = *day;
  t.tm_mon = *month;
  t.tm_year = *year - 1900;
  return toTimestamp(t);
}

}  // namespace

std::optional<double> retryAfter(std::string_view value, Timestamp now) {
  value = unicode::trimOptionalWhiteSpace(value);
  if (value.empty()) return std::nullopt;

  // from_chars rejects a leading '+', so one is stripped first. It does accept '-', "inf" and
  // "nan": a negative value or NaN gives 0, and infinity passes through. The number must fill the
  // whole text, so "120s" goes on to the date parsers.
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  double seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
    return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
  }
  // On result_out_of_range, end still points past the digits. So an out-of-range number that fills
  // the text counts as a number: 0 with a leading '-', HUGE_VAL otherwise.
  if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    return digits.starts_with('-') ? 0.0 : HUGE_VAL;
  }

  std::string text(value);
  std::optional<Timestamp> date = parseRFC1123(text);
  if (!date) date = parseRFC850(text, now);
  if (!date) date = parseAsctime(text);
  if (!date) return std::nullopt;
  double ahead = timestamp::secondsBetween(now, *date);
  return ahead > 0 ? ahead : 0.0;
}

std::vector<std::string> splitFoldedSetCookie(std::string_view value) {
  // A comma followed by the start of another "name=": commas inside an
  // attribute, such as an Expires date, are not split points.
  static const Regex kSplitPoint(R"(,(?=\s*[^\s,;=]+=))");
  std::vector<std::string> pieces;
  auto keep = [&](std::string_view piece) {
    piece = unicode::trimOptionalWhiteSpace(piece);
    if (!piece.empty()) pieces.emplace_back(piece);
  };
  if (!kSplitPoint.valid()) {
    keep(value);
    return pieces;
  }
  std::size_t start = 0;
  // For example, "a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT, b=2" splits only before " b=2".
  // After the comma in the date, "06" is followed by a space, not '=', so the lookahead fails
  // there. The matched comma itself is dropped.
  for (const auto& match : kSplitPoint.findAll(value)) {
    keep(value.substr(start, match.begin - start));
    start = match.end;
  }
  keep(value.substr(start));
  return pieces;
}

std::map<std::string, std::string> cookiePairs(const HttpResponse& response) {
  std::map<std::string, std::string> pairs;
  for (const auto& line : response.headerValues("Set-Cookie")) {
    for (const auto& piece : splitFoldedSetCookie(line)) {
      std::string_view text = piece;
      // The pair is the first non-empty part before any attribute.
      std::string_view pair;
      // Leading empty segments are skipped, so ";;a=1; Path=/" yields "a=1". A segment of only
      // white space is taken and trims to empty, which then fails the '=' test.
      while (!text.empty()) {
        std::size_t semicolon = text.find(';');
        std::string_view part = text.substr(0, semicolon);
        if (!part.empty()) {
          pair = unicode::trimOptionalWhiteSpace(part);
          break;
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
      }
      std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      std::string_view name = unicode::trimOptionalWhiteSpace(pair.substr(0, equals));
      std::string_view cookieValue = unicode::trimOptionalWhiteSpace(pair.substr(equals + 1));
      // An empty value, as in "a=", is skipped too, so such a line neither sets nor clears an
      // earlier cookie of that name.
      if (name.empty() || cookieValue.empty()) continue;
      pairs[std::string(name)] = std::string(cookieValue);
    }
  }
  return pairs;
}

}  // namespace marlowick::HttpHeaderValues
