/*
 * Turns a GitHub plan request into a new plan at revision 0, stamped with the current time.
 */
#include "core/store/StoreRequests.h"

#include <utility>

namespace marlowick {

Plan GitHubPlanRequest::plan(std::string id) const {
  return Plan::gitHubPlan(std::move(id), repository, issueNumber, issueURL, title, marlowick::todos(todos), 0,
                          timestamp::now(), std::nullopt);
}

}  // namespace marlowick
