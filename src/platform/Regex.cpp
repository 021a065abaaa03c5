/*
 * Compiles the ICU pattern once, in the constructor, and keeps it behind a shared pointer to a
 * const holder. Each query builds its own stack-local Matching over the UTF-8 bytes read in place,
 * so offsets are byte offsets and calls share no matcher state. A pattern that fails to compile
 * leaves compiled_ null, and every query then reports no match.
 */
#include "platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace marlowick {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A matcher over UTF-8 text read in place, so that its indexes are byte offsets.
class Matching {
 public:
  Matching(const icu::RegexPattern& pattern, std::string_view utf8) {
    // The UText reads the caller's bytes without copying, so the text must outlive this object;
    // each query keeps both in one scope.
    text_ = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status_);
    if (U_FAILURE(status_)) return;
    matcher_.reset(pattern.matcher(status_));
    if (U_FAILURE(status_)) return;
    matcher_->reset(text_);
  }
  ~Matching() { utext_close(text_); }
  Matching(const Matching&) = delete;
  Matching& operator=(const Matching&) = delete;

  // status_ persists across calls: after any ICU failure, usable() makes every later match or find
  // report false.
  bool matchesWhole() { return usable() && matcher_->matches(status_) && U_SUCCESS(status_); }
  bool find() { return usable() && matcher_->find(status_) && U_SUCCESS(status_); }
  // Only called after find() returned true, when group 0 always has a start.
  Regex::Match current() { return *group(0); }
  std::optional<Regex::Match> group(int32_t number) {
    int64_t start = matcher_->start64(number, status_);
    // ICU gives a start of -1 for a group that took no part in the match, which becomes nullopt.
    if (start < 0 || U_FAILURE(status_)) return std::nullopt;
    return Regex::Match{static_cast<std::size_t>(start), static_cast<std::size_t>(matcher_->end64(number, status_))};
  }
  int32_t groupCount() const { return matcher_->groupCount(); }

 private:
  bool usable() const { return U_SUCCESS(status_) && matcher_; }

  UErrorCode status_ = U_ZERO_ERROR;
  UText* text_ = nullptr;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, 0, where, status));
  // On failure compiled_ stays null, so valid() is false; the parse position in `where` is not
  // kept.
  if (U_SUCCESS(status) && compiled) compiled_ = std::make_shared<const Compiled>(Compiled{std::move(compiled)});
}

bool Regex::matchesWhole(std::string_view utf8) const {
  if (!compiled_) return false;
  Matching matching(*compiled_->pattern, utf8);
  return matching.matchesWhole();
}

bool Regex::contains(std::string_view utf8) const {
  if (!compiled_) return false;
  Matching matching(*compiled_->pattern, utf8);
  return matching.find();
}

std::vector<Regex::Match> Regex::findAll(std::string_view utf8) const {
  std::vector<Match> found;
  if (!compiled_) return found;
  Matching matching(*compiled_->pattern, utf8);
  while (matching.find()) found.push_back(matching.current());
  return found;
}

std::optional<Regex::Groups> Regex::wholeMatchGroups(std::string_view utf8) const {
  if (!compiled_) return std::nullopt;
  Matching matching(*compiled_->pattern, utf8);
  if (!matching.matchesWhole()) return std::nullopt;
  Groups groups;
  // groupCount() leaves out group 0, hence the inclusive bound: "(a)(b)?" against "a" gives three
  // elements, the last one nullopt.
  for (int32_t number = 0; number <= matching.groupCount(); ++number) groups.push_back(matching.group(number));
  return groups;
}

}  // namespace marlowick
