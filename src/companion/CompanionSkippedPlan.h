#pragma once

#include <string>
#include <vector>

namespace marlowick {

// A plan that active-work selection shows but the wire cannot carry.
struct CompanionSkippedPlan {
  std::string planID{};  // as stored, not its wire identity
  std::string reason{};

  bool operator==(const CompanionSkippedPlan&) const = default;

  // "active plan <ID> cannot be published: <reason>", for the warning line
  // and the log.
  std::string sentence() const { return "active plan " + planID + " cannot be published: " + reason; }

  template <class Fields>
  void fields(Fields& f) {
    f("planID", planID);
    f("reason", reason);
  }
};

// The plan IDs of a skip list, in its order.
inline std::vector<std::string> planIDsOf(const std::vector<CompanionSkippedPlan>& skipped) {
  std::vector<std::string> ids;
  ids.reserve(skipped.size());
  for (const CompanionSkippedPlan& plan : skipped) ids.push_back(plan.planID);
  return ids;
}

}  // namespace marlowick
