#include "wire/Status.h"

namespace marlowick::wire {

// Each table is a function-local static constexpr array returned as a span, so the storage
// outlives every caller. A new enumerator needs a row here to get a spelling.
std::span<const EnumName<TodoStatus>> enumNames(TodoStatus) {
  static constexpr EnumName<TodoStatus> kNames[] = {{TodoStatus::pending, "pending"},
                                                    {TodoStatus::inProgress, "in_progress"},
                                                    {TodoStatus::blocked, "blocked"},
                                                    {TodoStatus::completed, "completed"},
                                                    {TodoStatus::skipped, "skipped"}};
  return kNames;
}

std::span<const EnumName<RunStatus>> enumNames(RunStatus) {
  static constexpr EnumName<RunStatus> kNames[] = {
      {RunStatus::active, "active"},     {RunStatus::waitingForUser, "waiting_for_user"},
      {RunStatus::paused, "paused"},     {RunStatus::interrupted, "interrupted"},
      {RunStatus::finished, "finished"}, {RunStatus::failed, "failed"}};
  return kNames;
}

std::span<const EnumName<PlanSource>> enumNames(PlanSource) {
  static constexpr EnumName<PlanSource> kNames[] = {{PlanSource::github, "github"}, {PlanSource::local, "local"}};
  return kNames;
}

std::span<const EnumName<AskKind>> enumNames(AskKind) {
  static constexpr EnumName<AskKind> kNames[] = {
      {AskKind::decide, "decide"}, {AskKind::check, "check"}, {AskKind::unblock, "unblock"}};
  return kNames;
}

}  // namespace marlowick::wire
