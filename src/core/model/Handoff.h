#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/Ask.h"
#include "core/model/Vocabulary.h"
#include "platform/Timestamp.h"

namespace marlowick {

// How a run ended and what it leaves open for the person.
struct Handoff {
  EndingReason reason = EndingReason::completed;
  std::string summary{};
  std::vector<std::string> unresolvedTodoIDs{};  // in plan order
  std::optional<Timestamp> resolvedAt{};
  std::optional<Ask> ask{};

  bool operator==(const Handoff&) const = default;

  // The ask while the hand-off is unresolved; a resolved hand-off keeps its ask but no longer waits.
  std::optional<Ask> openAsk() const { return resolvedAt ? std::nullopt : ask; }

  template <class Fields>
  void fields(Fields& f) {
    f("reason", reason);
    f("summary", summary);
    f("unresolvedTodoIDs", unresolvedTodoIDs);
    f("resolvedAt", resolvedAt);
    f("ask", ask);
  }
};

}  // namespace marlowick
