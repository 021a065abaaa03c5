/*
 * A piece of evidence as stored: its text and source, the run it came from if any, and when it was
 * recorded, walked field by field through fields().
 */
#pragma once

#include <optional>
#include <string>

#include "platform/Timestamp.h"

namespace marlowick {

struct EvidenceRecord {
  std::string text{};
  std::string source{};
  std::optional<std::string> runID{};
  Timestamp recordedAt{};

  bool operator==(const EvidenceRecord&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("text", text);
    f("source", source);
    f("runID", runID);
    f("recordedAt", recordedAt);
  }
};

}  // namespace marlowick
