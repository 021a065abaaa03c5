#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/Vocabulary.h"

namespace marlowick {

// A question to the person. Stored as given; only validated() cleans and checks it.
struct Ask {
  std::string text{};
  AskKind kind = AskKind::decide;
  std::vector<std::string> options{};
  std::optional<std::string> location{};  // travels as "where"

  bool operator==(const Ask&) const = default;

  // A trimmed copy without blank options, or StoreError::conflict naming the first limit broken.
  Ask validated() const;

  template <class Fields>
  void fields(Fields& f) {
    f("text", text);
    f("kind", kind);
    f.omitEmpty("options", options);
    f("where", location);
  }
};

}  // namespace marlowick
