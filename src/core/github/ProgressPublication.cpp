#include "core/github/ProgressPublication.h"

#include "core/github/GitHubIssueStatus.h"
#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"
#include "platform/SignalHold.h"
#include "platform/Subprocess.h"

namespace marlowick::GitHubSync {

namespace {

using detail::text;

// The comments that may carry this publication's snapshot: the connection's
// last recorded comment and those posted after it. Unchanged progress then
// finds the comment it last recorded, while a plan whose progress returns to
// an earlier state (A, B, A) does not take that state's old comment for the
// new one. The listing is in the order comments were posted; when the last
// recorded comment is gone, its time decides.
std::vector<boost::json::object> recentComments(std::vector<boost::json::object> comments,
                                                const GitHubConnection& connection) {
  if (!connection.lastCommentURL) return comments;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    if (text(comments[i], "html_url") == connection.lastCommentURL) {
      comments.erase(comments.begin(), comments.begin() + static_cast<std::ptrdiff_t>(i));
      return comments;
    }
  }
  if (!connection.lastSyncedAt) return comments;
  std::erase_if(comments, [&](const boost::json::object& comment) {
    std::optional<std::string> created = text(comment, "created_at");
    std::optional<Timestamp> at = created ? timestamp::parseRFC3339(*created) : std::nullopt;
    return !at || *at < *connection.lastSyncedAt;
  });
  return comments;
}

std::string findOrPost(const SyncBatch& batch, const std::optional<std::filesystem::path>& executable,
                       const RunLimits& limits) {
  std::optional<std::filesystem::path> gh = executable ? executable : findGh();
  if (!batch.plan.github || !gh) throw StoreError::notFound("gh; connect GitHub only if wanted");
  const GitHubConnection& connection = *batch.plan.github;
  std::string host = connection.host();
  std::string comments =
      "repos/" + connection.repository + "/issues/" + std::to_string(connection.issueNumber) + "/comments";

  std::string listing = command(*gh, {"api", "--hostname", host, comments, "--paginate"}, limits);
  std::string marker = batch.marker();
  if (std::optional<std::string> url =
          detail::ownURL(*gh, host, detail::markedComments(listing, connection, marker), limits)) {
    return *url;
  }
  boost::json::object payload{{"body", marker + "\n" + batch.body}};
  return detail::post(*gh, {"api", "--hostname", host, comments, "--method", "POST"}, payload, "quorin-publish-",
                      "GitHub response missing comment URL; retry checks the snapshot marker", limits);
}

// Records the failure against the batch, which releases its lease.
void fail(const SyncBatch& batch, QuorinStore& store, const std::string& message) {
  try {
    store.failSync(batch, message);
  } catch (const std::exception&) {
    // The lease then runs out by itself; the first failure is what matters.
  }
}

}  // namespace

namespace detail {

std::vector<boost::json::object> markedComments(std::string_view listing, const GitHubConnection& connection,
                                                std::string_view marker) {
  std::vector<boost::json::object> comments = recentComments(
      pagedObjects(listing, "unexpected GitHub comments response; no publication attempted"), connection);
  std::erase_if(comments, [&](const boost::json::object& comment) {
    std::optional<std::string> body = text(comment, "body");
    return !body || !body->starts_with(marker);
  });
  return comments;
}

}  // namespace detail

std::string publish(const SyncBatch& batch, QuorinStore& store, const std::optional<std::filesystem::path>& executable,
                    const RunLimits& limits) {
  try {
    GitHubPreferences::requireEnabled(store.url());
    std::string commentURL = findOrPost(batch, executable, limits);
    store.completeSync(batch, commentURL);
    return commentURL;
  } catch (const platform::Subprocess::Interrupted& interrupted) {
    // The person's retry must not wait for the lease; the program still
    // ends by the signal.
    fail(batch, store, interrupted.description());
    throw;
  } catch (const std::exception& error) {
    fail(batch, store, error.what());
    throw;
  }
}

std::string publishReviewed(const std::string& planID, std::int64_t expectedPlanRevision, QuorinStore& store,
                            const std::optional<std::filesystem::path>& executable, RunLimits limits) {
  // Held from before the lease is taken, so that none is left taken by a
  // signal; while its lock is awaited, nothing is held yet.
  platform::SignalHold hold(platform::SignalHold::Start::awaiting);
  limits.hold = &hold;
  SyncBatch batch = store.beginSync(planID, expectedPlanRevision);
  hold.holding();
  std::string commentURL = publish(batch, store, executable, limits);
  hold.release();
  return commentURL;
}

}  // namespace marlowick::GitHubSync
