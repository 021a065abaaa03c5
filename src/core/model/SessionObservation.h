#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/Enum.h"
#include "platform/Timestamp.h"

namespace marlowick {

// The transcript dialect of an agent client.
enum class SessionFormat { codex, claude };

inline std::span<const EnumName<SessionFormat>> enumNames(SessionFormat) {
  static constexpr std::array<EnumName<SessionFormat>, 2> kNames{{
      {SessionFormat::codex, "codex"},
      {SessionFormat::claude, "claude"},
  }};
  return kNames;
}

// One completion that an agent reported in its own words.
struct ObservedCompletion {
  std::string todoID;
  std::string evidence;

  bool operator==(const ObservedCompletion&) const = default;
};

// One transcript record as the session watcher hands it to the store; it
// lives only in memory.
struct SessionObservation {
  std::string id;
  Timestamp occurredAt;
  std::string message;
  std::vector<ObservedCompletion> completions;
};

}  // namespace marlowick
