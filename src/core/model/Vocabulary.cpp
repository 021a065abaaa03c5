/*
 * Gives each of the three enums a table of serialized names, one entry per enumerator. The tables
 * are static constexpr arrays, so the returned spans stay valid for the life of the program.
 */
#include "core/model/Vocabulary.h"

namespace marlowick {

// The unnamed parameter only selects the overload; its value is never read.
std::span<const EnumName<TaskOwner>> enumNames(TaskOwner) {
  static constexpr EnumName<TaskOwner> kNames[] = {{TaskOwner::agent, "agent"}, {TaskOwner::human, "human"}};
  return kNames;
}

std::span<const EnumName<EndingReason>> enumNames(EndingReason) {
  static constexpr EnumName<EndingReason> kNames[] = {
      {EndingReason::completed, "completed"}, {EndingReason::review, "review"},
      {EndingReason::decision, "decision"},   {EndingReason::blocked, "blocked"},
      {EndingReason::paused, "paused"},       {EndingReason::interrupted, "interrupted"},
      {EndingReason::failed, "failed"}};
  return kNames;
}

std::span<const EnumName<SessionTrackingDecision>> enumNames(SessionTrackingDecision) {
  static constexpr EnumName<SessionTrackingDecision> kNames[] = {{SessionTrackingDecision::pending, "pending"},
                                                                 {SessionTrackingDecision::declined, "declined"},
                                                                 {SessionTrackingDecision::accepted, "accepted"}};
  return kNames;
}

}  // namespace marlowick
