#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Plan.h"
#include "core/model/Run.h"
#include "core/model/StoreSnapshot.h"
#include "core/model/Todo.h"
#include "platform/Timestamp.h"

namespace marlowick {

// What the "active" view of the store shows. Every function is pure; the time-dependent ones take
// `now` from the caller. The `runs` argument of `todos`, `needsPerson`, `isVisible` and
// `recentlyCompleted` is the store's whole run list.
namespace ActiveWork {

// Seconds.
inline constexpr double freshnessInterval = 900;
inline constexpr double completedLinger = 300;
inline constexpr double completedPlanGrace = 3600;

// An active run of the plan whose last activity is at most `freshnessInterval` old (or in the future).
bool isFreshRun(const Run& run, std::string_view planID, Timestamp now);
// An assignment decides alone; only an unassigned todo is matched by a run's current todo.
bool isAttached(const Todo& todo, const std::vector<Run>& runs);

std::vector<Run> runs(const std::vector<Run>& runs, std::string_view planID, Timestamp now);
bool isLingering(const Todo& todo, Timestamp now);
std::vector<Todo> todos(const Plan& plan, const std::vector<Run>& runs, Timestamp now);
std::optional<Todo> upNext(const Plan& plan);
std::vector<Todo> todosAwaitingPerson(const Plan& plan);
// Newest first by end, else last activity; equal times keep their input order.
std::vector<Run> runsAwaitingPerson(const std::vector<Run>& runs, std::string_view planID);
bool needsPerson(const Plan& plan, const std::vector<Run>& runs);
bool isVisible(const Plan& plan, const std::vector<Run>& runs, Timestamp now);
bool recentlyCompleted(const Plan& plan, const std::vector<Run>& runs, Timestamp now);
std::set<std::string> planIDs(const StoreSnapshot& snapshot, Timestamp now);
// When the first live run carrying an in-progress agent todo goes stale; none when there is none.
std::optional<Timestamp> nextEligibilityChangeAt(const StoreSnapshot& snapshot, Timestamp now);

}  // namespace ActiveWork
}  // namespace marlowick
