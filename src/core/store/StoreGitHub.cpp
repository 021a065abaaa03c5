/*
 * Manages a plan's link to a GitHub issue in the store. Issue creation runs as a recorded intent
 * that is prepared, claimed before the request goes out, withdrawn if that request fails, and
 * finished by recording the issue URL. Publication runs as a batch: beginSync takes a lease and an
 * activeSyncID on the connection, then completeSync or failSync releases them, and completeSync
 * removes only the batch's outbox events. Each acknowledgement compares the connection generation,
 * so a batch taken under an earlier connection cannot act on a newer one.
 */
#include <algorithm>

#include "core/model/GitHubSync.h"
#include "core/store/FirstWithID.h"
#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"

namespace marlowick {

namespace {

// GitHub answers with the repository's canonical letter case, which need not
// be the case the person typed; owners and names are case-insensitive there.
bool sameRepository(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded and other bytes must match exactly; lengths must also be equal,
  // since std::equal here takes both ends.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A plan with no connection or no lease counts as having a lease that ended in the distant past,
// so "leaseEnd < now" reads as free.
Timestamp leaseEnd(const Plan& plan) {
  if (plan.github && plan.github->syncLeaseUntil) return *plan.github->syncLeaseUntil;
  return timestamp::distantPast();
}

// Two unconnected plans both give nullopt and compare equal.
std::optional<std::string> generation(const Plan& plan) {
  if (!plan.github) return std::nullopt;
  return plan.github->generation;
}

}  // namespace

// Always throws; outbox entries are removed only through completeSync with a specific batch.
void QuorinStore::acknowledgeOutbox() {
  throw StoreError::conflict("global outbox acknowledgement is disabled; use sync-plan with an exact published batch");
}

IssueCreation QuorinStore::prepareIssueCreation(const IssueCreationRequest& request, Timestamp now) {
  const auto& planID = request.planID;
  const auto& repository = request.repository;
  const auto& expectedPlanRevision = request.expectedPlanRevision;
  // The preference check runs before the transaction starts.
  GitHubPreferences::requireEnabled(url_);
  return transaction([&]() -> IssueCreation {
    GitHubSync::checkRepository(repository);
    Plan* plan = firstWithID(snapshot_.plans, planID);
    // A missing plan and an already connected plan give the same conflict.
    if (!plan || plan->github) throw StoreError::conflict("select an unconnected plan");
    checkRevision(expectedPlanRevision, plan->revision, "plan");

    // One intent per plan: a retry with the same repository returns the stored intent unchanged
    // and without persisting, while a different repository is refused. This comparison is exact,
    // not case-insensitive.
    if (snapshot_.issueCreations) {
      for (const IssueCreation& existing : *snapshot_.issueCreations) {
        if (existing.planID != planID) continue;
        if (existing.repository == repository) return existing;
        throw StoreError::conflict(
            "an issue creation already exists for this plan; resolve it before changing repository");
      }
    }
    IssueCreation intent = IssueCreation::make(*plan, repository, now);
    // The intent list is optional in the snapshot and is created on first use.
    if (!snapshot_.issueCreations) snapshot_.issueCreations.emplace();
    snapshot_.issueCreations->push_back(intent);
    persist();
    return intent;
  });
}

void QuorinStore::claimIssueCreation(const std::string& id, Timestamp now) {
  transaction([&] {
    IssueCreation* intent = firstWithID(snapshot_.issueCreations, id);
    if (!intent) throw StoreError::notFound("creation intent");
    // A second claim is refused, because the first attempt may already have created the issue.
    if (intent->attemptedAt) {
      throw StoreError::conflict(
          "an earlier creation may have reached GitHub; no duplicate will be created. Retry recovery or connect the "
          "created issue URL explicitly");
    }
    intent->attemptedAt = now;
    persist();
  });
}

void QuorinStore::withdrawIssueClaim(const std::string& id) {
  transaction([&] {
    IssueCreation* intent = firstWithID(snapshot_.issueCreations, id);
    // A missing intent, an unclaimed one, or one whose issue URL is already recorded is left as it
    // is, without error.
    if (!intent || !intent->attemptedAt || intent->issueURL) return;
    intent->attemptedAt.reset();
    persist();
  });
}

void QuorinStore::recordCreatedIssue(const std::string& id, const std::string& issueURL) {
  GitHubConnection created = GitHubSync::connection(issueURL);
  transaction([&] {
    IssueCreation* intent = firstWithID(snapshot_.issueCreations, id);
    // For example, a typed "Owner/Repo" matches GitHub's "owner/repo".
    if (!intent || !sameRepository(intent->repository, created.repository)) {
      throw StoreError::conflict("created issue identity mismatch");
    }
    intent->issueURL = created.issueURL;
    persist();
  });
}

void QuorinStore::attachGitHub(const AttachGitHubRequest& request, Timestamp now) {
  const auto& planID = request.planID;
  const auto& issueURL = request.issueURL;
  const auto& expectedPlanRevision = request.expectedPlanRevision;
  GitHubPreferences::requireEnabled(url_);
  GitHubConnection connection = GitHubSync::connection(issueURL);
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound(planID);
    checkRevision(expectedPlanRevision, plan->revision, "plan");
    if (plan->github) throw StoreError::conflict("plan already connected; disconnect before replacing it");
    // An issue URL may belong to at most one tracked plan.
    for (const Plan& other : snapshot_.plans) {
      if (other.github && other.github->issueURL == connection.issueURL) {
        throw StoreError::conflict("issue already belongs to a tracked plan; reuse that plan");
      }
    }
    plan->revision = raisedRevision(plan->revision, "plan");
    plan->github = std::move(connection);
    appendEvent(ProgressEvent::withNewID({.type = ProgressEventType::gitHubConnected,
                                          .planID = planID,
                                          .message = "Connected explicitly; local checklist preserved",
                                          .createdAt = now}));
    persist();
  });
}

void QuorinStore::disconnectGitHub(const std::string& planID, std::int64_t expectedPlanRevision, Timestamp now) {
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound(planID);
    checkRevision(expectedPlanRevision, plan->revision, "plan");
    // The lease must have ended strictly before now; a lease ending exactly now still counts as in
    // progress.
    if (!(leaseEnd(*plan) < now)) {
      throw StoreError::conflict("publication is in progress; wait for it to finish before disconnecting");
    }
    plan->revision = raisedRevision(plan->revision, "plan");
    plan->github.reset();
    // A key that is already set is kept; otherwise the key becomes "disconnected:" followed by the
    // plan ID.
    if (!plan->creationRequestKey) plan->creationRequestKey = "disconnected:" + planID;
    // The plan's pending outbound updates are dropped together with the connection.
    std::erase_if(snapshot_.outbox, [&](const ProgressEvent& entry) { return entry.planID == planID; });
    // Logged only: a disconnected plan has nothing left to publish.
    snapshot_.events.push_back(
        ProgressEvent::withNewID({.type = ProgressEventType::gitHubDisconnected,
                                  .planID = planID,
                                  .message = "Local work retained; obsolete outbound updates retired",
                                  .createdAt = now}));
    persist();
  });
}

SyncBatch QuorinStore::beginSync(const std::string& planID, std::int64_t expectedPlanRevision, Timestamp now) {
  GitHubPreferences::requireEnabled(url_);
  return transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound(planID);
    checkRevision(expectedPlanRevision, plan->revision, "plan");
    if (!plan->github) throw StoreError::conflict("connect GitHub before publishing");
    // Only one batch per plan at a time; an expired lease lets a new batch replace an abandoned
    // one.
    if (!(leaseEnd(*plan) < now)) throw StoreError::conflict("this plan already has a publication in progress");

    std::vector<std::string> eventIDs;
    // The batch covers the plan's outbox entries present now; entries added later wait for the
    // next batch.
    for (const ProgressEvent& entry : snapshot_.outbox) {
      if (entry.planID == planID) eventIDs.push_back(entry.id);
    }
    SyncBatch batch = SyncBatch::make(*plan, std::move(eventIDs));
    plan->github->activeSyncID = batch.id;
    // The lease ends kSyncLease after now; until then disconnecting and starting another batch are
    // refused.
    plan->github->syncLeaseUntil = now + kSyncLease;
    plan->github->syncError.reset();
    persist();
    return batch;
  });
}

void QuorinStore::completeSync(const SyncBatch& batch, const std::string& commentURL, Timestamp now) {
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, batch.plan.id);
    if (!plan || generation(*plan) != generation(batch.plan)) {
      throw StoreError::conflict("GitHub connection changed; old acknowledgement refused");
    }
    GitHubConnection* connection = plan->github ? &*plan->github : nullptr;
    // A repeated completion of a batch already recorded, with the same hash and comment URL and no
    // batch active, returns without error.
    if (connection && !connection->activeSyncID && connection->lastSyncedProgressHash == batch.hash &&
        connection->lastCommentURL == commentURL) {
      return;  // this completion was already recorded
    }
    // A batch whose lease was taken over by a newer batch, or whose connection is gone, may not
    // acknowledge.
    if (!connection || connection->activeSyncID != batch.id) {
      throw StoreError::conflict("publication batch no longer owns this connection");
    }
    // Only the batch's own event IDs are removed, so entries queued after beginSync stay for the
    // next batch.
    std::erase_if(snapshot_.outbox, [&](const ProgressEvent& entry) {
      return entry.planID == batch.plan.id &&
             std::find(batch.eventIDs.begin(), batch.eventIDs.end(), entry.id) != batch.eventIDs.end();
    });
    connection->lastSyncedProgressHash = batch.hash;
    connection->lastCommentURL = commentURL;
    connection->lastSyncedAt = now;
    connection->activeSyncID.reset();
    connection->syncLeaseUntil.reset();
    connection->syncError.reset();
    persist();
  });
}

void QuorinStore::failSync(const SyncBatch& batch, const std::string& message) {
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, batch.plan.id);
    // A stale batch fails silently and leaves the current connection and any newer batch
    // untouched.
    if (!plan || generation(*plan) != generation(batch.plan) || !plan->github) return;
    GitHubConnection& connection = *plan->github;
    if (connection.activeSyncID != batch.id) return;
    connection.activeSyncID.reset();
    connection.syncLeaseUntil.reset();
    connection.syncError = message;
    persist();
  });
}

// Sets the last synced hash directly, without checking revision, lease or active batch.
void QuorinStore::recordSync(const std::string& planID, const std::string& hash) {
  transaction([&] {
    Plan* plan = firstWithID(snapshot_.plans, planID);
    if (!plan) throw StoreError::notFound("plan " + planID);
    if (!plan->github) throw StoreError::conflict("local plans cannot be synchronized to GitHub");
    plan->github->lastSyncedProgressHash = hash;
    persist();
  });
}

}  // namespace marlowick
