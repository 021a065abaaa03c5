/*
 * Records an intended issue creation for a plan: a fresh ID, the plan's title and revision, and as
 * body the progress text SyncBatch renders for the plan. marker() embeds that ID in an HTML
 * comment.
 */
#include "core/model/IssueCreation.h"

#include "core/model/Plan.h"
#include "core/model/SyncBatch.h"
#include "platform/Crypto.h"

namespace marlowick {

IssueCreation IssueCreation::make(const Plan& plan, std::string repository, Timestamp now) {
  IssueCreation intent;
  intent.id = crypto::newUUID();
  intent.planID = plan.id;
  intent.repository = std::move(repository);
  intent.title = plan.title;
  intent.body = SyncBatch::make(plan, {}).body;
  intent.planRevision = plan.revision;
  intent.createdAt = now;
  return intent;
}

std::string IssueCreation::marker() const { return "<!-- marlowick-create:" + id + " -->"; }

}  // namespace marlowick
