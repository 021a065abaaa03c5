#pragma once

// An ICU regular expression, compiled once and then shared: matching builds a
// fresh matcher per call, so one Regex may be used from several threads.
// Texts are UTF-8 and offsets are UTF-8 byte offsets into them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick {

class Regex {
 public:
  // ICU syntax, no options (inline flags such as "(?i)" work). A pattern that
  // does not compile gives a Regex that matches nothing; valid() tells.
  explicit Regex(std::string_view pattern);

  bool valid() const { return compiled_ != nullptr; }
  const std::string& pattern() const { return pattern_; }

  // The whole text is one match. Unlike a search for "^...$", a trailing line
  // break is never absorbed by "$".
  bool matchesWhole(std::string_view utf8) const;
  // A match exists anywhere in the text.
  bool contains(std::string_view utf8) const;

  struct Match {
    std::size_t begin;  // byte offsets, [begin, end)
    std::size_t end;
    bool operator==(const Match&) const = default;
  };
  // Successive non-overlapping matches, left to right.
  std::vector<Match> findAll(std::string_view utf8) const;

  // When the whole text is one match: the span of the match (element 0) and
  // of each capture group, none for a group that took no part.
  using Groups = std::vector<std::optional<Match>>;
  std::optional<Groups> wholeMatchGroups(std::string_view utf8) const;

 private:
  struct Compiled;
  std::string pattern_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace marlowick
