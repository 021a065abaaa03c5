#include "platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace marlowick {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString fromUTF8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

}  // namespace

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  compiled_->pattern.reset(icu::RegexPattern::compile(fromUTF8(pattern), 0, where, status));
  if (U_FAILURE(status)) {
    throw std::invalid_argument("regular expression does not compile: " + std::string(u_errorName(status)));
  }
}

Regex::~Regex() = default;

std::optional<std::vector<std::string>> Regex::matchWhole(std::string_view utf8) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = fromUTF8(utf8);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher->matches(status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::string> groups;
  for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
    std::string piece;
    matcher->group(group, status).toUTF8String(piece);
    groups.push_back(std::move(piece));
  }
  return groups;
}

}  // namespace marlowick
