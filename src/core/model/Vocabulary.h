/*
 * Declares the model's own enums next to the wire enums it reuses, along with their name-table
 * lookups and arrays listing every value.
 */
#pragma once

#include <array>
#include <span>

#include "platform/Enum.h"
#include "wire/Status.h"

namespace marlowick {

using wire::AskKind;
using wire::PlanSource;
using wire::RunStatus;
using wire::TodoStatus;

enum class TaskOwner { agent, human };
enum class EndingReason { completed, review, decision, blocked, paused, interrupted, failed };
enum class SessionTrackingDecision { pending, declined, accepted };

// Because each overload takes the enum type itself, argument-dependent lookup finds it from a
// value of that type.
std::span<const EnumName<TaskOwner>> enumNames(TaskOwner);
std::span<const EnumName<EndingReason>> enumNames(EndingReason);
std::span<const EnumName<SessionTrackingDecision>> enumNames(SessionTrackingDecision);

// Lists every enumerator in declaration order. SessionTrackingDecision has no such array.
inline constexpr std::array kAllTaskOwners = {TaskOwner::agent, TaskOwner::human};
inline constexpr std::array kAllEndingReasons = {
    EndingReason::completed, EndingReason::review,      EndingReason::decision, EndingReason::blocked,
    EndingReason::paused,    EndingReason::interrupted, EndingReason::failed};

}  // namespace marlowick
