#pragma once

#include <array>
#include <span>

#include "platform/Enum.h"

namespace marlowick::wire {

enum class TodoStatus { pending, inProgress, blocked, completed, skipped };
enum class RunStatus { active, waitingForUser, paused, interrupted, finished, failed };
enum class PlanSource { github, local };
enum class AskKind { decide, check, unblock };

std::span<const EnumName<TodoStatus>> enumNames(TodoStatus);
std::span<const EnumName<RunStatus>> enumNames(RunStatus);
std::span<const EnumName<PlanSource>> enumNames(PlanSource);
std::span<const EnumName<AskKind>> enumNames(AskKind);

inline constexpr std::array kAllTodoStatuses = {TodoStatus::pending, TodoStatus::inProgress, TodoStatus::blocked,
                                                TodoStatus::completed, TodoStatus::skipped};
inline constexpr std::array kAllAskKinds = {AskKind::decide, AskKind::check, AskKind::unblock};

}  // namespace marlowick::wire
