#include "core/github/IssueCreationFlow.h"

#include "core/github/GitHubIssueStatus.h"
#include "core/model/GitHubSync.h"
#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"
#include "platform/SignalHold.h"

namespace marlowick::GitHubSync {

namespace {

// The issue an earlier attempt created for this intent, found by the marker
// that starts its body.
std::optional<std::string> recover(const IssueCreation& intent, const std::filesystem::path& gh,
                                   const RunLimits& limits) {
  if (intent.issueURL) return intent.issueURL;
  std::string since = timestamp::formatISO8601(intent.createdAt - std::chrono::seconds(60));
  std::string listing =
      command(gh, {"api", "repos/" + intent.repository + "/issues?state=all&since=" + since, "--paginate"}, limits);
  // The listing names no host, so gh's default one is asked who signed in.
  return detail::ownURL(gh, std::nullopt, detail::markedIssues(listing, intent.marker()), limits);
}

std::string create(const IssueCreation& intent, const std::filesystem::path& gh, const RunLimits& limits) {
  boost::json::object payload{{"title", intent.title}, {"body", intent.marker() + "\n" + intent.body}};
  return detail::post(gh, {"api", "repos/" + intent.repository + "/issues", "--method", "POST"}, payload,
                      "quorin-create-",
                      "creation response uncertain; retry recovers by marker without creating another issue", limits);
}

// The creation request of a claimed intent. One that never started (a
// signal before it, a gh that cannot be launched, a request that cannot be
// written) cannot have reached GitHub: its claim is withdrawn, so that the
// next call creates the issue.
std::string createClaimed(const IssueCreation& intent, QuorinStore& store, const std::filesystem::path& gh,
                          RunLimits limits) {
  bool started = false;
  limits.started = &started;
  try {
    return create(intent, gh, limits);
  } catch (...) {
    if (!started) {
      try {
        store.withdrawIssueClaim(intent.id);
      } catch (const std::exception&) {
        // The claim then stays, as it would have; the first failure is what matters.
      }
    }
    throw;
  }
}

}  // namespace

namespace detail {

std::vector<boost::json::object> markedIssues(std::string_view listing, std::string_view marker) {
  std::vector<boost::json::object> issues =
      pagedObjects(listing, "unexpected GitHub issue list; no creation attempted");
  // The repository's pull requests are listed with its issues.
  std::erase_if(issues, [&](const boost::json::object& issue) {
    std::optional<std::string> body = text(issue, "body");
    return issue.contains("pull_request") || !body || !body->starts_with(marker);
  });
  return issues;
}

}  // namespace detail

std::string createIssue(const IssueCreation& intent, QuorinStore& store,
                        const std::optional<std::filesystem::path>& executable, const RunLimits& limits) {
  GitHubPreferences::requireEnabled(store.url());
  std::optional<std::filesystem::path> gh = executable ? executable : findGh();
  if (!gh) throw StoreError::notFound("gh");

  std::optional<std::string> issueURL = recover(intent, *gh, limits);
  // From the claim (or the issue found) until the issue is recorded and
  // connected, a signal waits for the outcome, or ends gh as the claim's
  // failure would. While the claim's lock is awaited, nothing is held yet.
  platform::SignalHold hold(issueURL ? platform::SignalHold::Start::holding : platform::SignalHold::Start::awaiting);
  if (!issueURL) {
    store.claimIssueCreation(intent.id);
    hold.holding();
    RunLimits held = limits;
    held.hold = &hold;
    issueURL = createClaimed(intent, store, *gh, held);
  }
  connection(*issueURL);
  store.recordCreatedIssue(intent.id, *issueURL);
  try {
    store.attachGitHub({.planID = intent.planID, .issueURL = *issueURL, .expectedPlanRevision = intent.planRevision});
  } catch (const std::exception& error) {
    throw StoreError::conflict("Issue created at " + *issueURL + ", but local connection needs review: " +
                               error.what() + ". Connect this existing URL; do not create another issue.");
  }
  hold.release();
  return *issueURL;
}

}  // namespace marlowick::GitHubSync
