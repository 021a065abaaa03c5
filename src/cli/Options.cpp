/*
 * Looks options up in the argument list by plain token matching and turns their text into
 * integers, numbers, enums and an ask. No lookup consumes a token, so each call scans the whole
 * list again and one token can serve several options. Parsers report bad text as an empty
 * optional, and askFlags is the one function here that throws.
 */
#include "cli/Options.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cli/CLIError.h"

namespace marlowick::MarlowickCLI {

std::optional<std::string> value(std::string_view name, const Arguments& arguments) {
  auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}

std::vector<std::string> values(std::string_view name, const Arguments& arguments) {
  std::vector<std::string> result;
  // The bound i + 1 < size keeps a trailing name from counting; for --e a --e b the result is a,
  // b.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) result.push_back(arguments[i + 1]);
  }
  return result;
}

bool flag(std::string_view name, const Arguments& arguments) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

std::optional<std::int64_t> readInteger(std::string_view text) {
  std::string_view digits = text;
  // The sign is set aside only to check the digits, so +, - and empty text all fail here.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t result = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result);
  // An out-of-range value such as 9223372036854775808 fails here with result_out_of_range.
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return result;
}

std::optional<std::int64_t> readInteger(const std::optional<std::string>& text) {
  return text ? readInteger(std::string_view(*text)) : std::nullopt;
}

std::optional<double> readNumber(std::string_view text) {
  // strtod would skip leading white space, so it is rejected up front; trailing white space fails
  // the end check below.
  if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
    return std::nullopt;
  }
  // Created once, on the first call, and shared by every later call.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string terminated(text);
  char* end = nullptr;
  // Cleared so that an ERANGE below can only come from this conversion; 1e999 gives infinity with
  // ERANGE and is rejected, while a tiny nonzero result passes.
  errno = 0;
  double result = ::strtod_l(terminated.c_str(), &end, cLocale);
  // A NUL inside the text stops the conversion early, so it fails here too.
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  if (errno == ERANGE && (std::isinf(result) || result == 0)) return std::nullopt;
  return result;
}

std::optional<Ask> askFlags(const Arguments& arguments) {
  std::optional<std::string> text = value("--ask", arguments);
  if (!text) {
    // Companion options without --ask are a usage error rather than being ignored.
    if (flag("--ask-kind", arguments) || flag("--ask-option", arguments) || flag("--ask-where", arguments)) {
      throw CLIError::usage("--ask-kind, --ask-option and --ask-where need --ask \"<what you need from the person>\"");
    }
    return std::nullopt;
  }
  std::optional<AskKind> kind = readEnum<AskKind>(value("--ask-kind", arguments));
  if (!kind) throw CLIError::usage("--ask requires --ask-kind decide|check|unblock");
  Ask ask;
  ask.text = *text;
  ask.kind = *kind;
  ask.options = values("--ask-option", arguments);
  ask.location = value("--ask-where", arguments);
  return ask;
}

double pruneAgeLimit(const Arguments& arguments) {
  constexpr double kDefaultSeconds = 86400;
  std::optional<std::string> hours = value("--older-than-hours", arguments);
  std::optional<double> parsed = hours ? readNumber(*hours) : std::nullopt;
  // For example 1.5 hours gives 5400 seconds, and text like abc falls back to 86400.
  return parsed ? *parsed * 3600 : kDefaultSeconds;
}

}  // namespace marlowick::MarlowickCLI
