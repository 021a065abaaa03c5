#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlowick {

// A regular expression in ICU syntax, compiled once and matched against whole
// texts. Matching is safe from several threads at once.
class Regex {
 public:
  // Throws std::invalid_argument for a pattern that does not compile.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // When the whole text matches: every capture group as UTF-8, group 0 being
  // the whole match and a group that took no part being empty. A trailing
  // line break is part of the text and must be matched like any other.
  std::optional<std::vector<std::string>> matchWhole(std::string_view utf8) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace marlowick
