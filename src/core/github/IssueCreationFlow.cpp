#include "core/github/IssueCreationFlow.h"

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
  return detail::markedIssue(listing, intent.marker());
}

std::string create(const IssueCreation& intent, const std::filesystem::path& gh, const RunLimits& limits) {
  boost::json::object payload{{"title", intent.title}, {"body", intent.marker() + "\n" + intent.body}};
  return detail::post(gh, {"api", "repos/" + intent.repository + "/issues", "--method", "POST"}, payload,
                      "quorin-create-",
                      "creation response uncertain; retry recovers by marker without creating another issue", limits);
}

}  // namespace

namespace detail {

std::optional<std::string> markedIssue(std::string_view listing, std::string_view marker) {
  for (const boost::json::object& issue :
       pagedObjects(listing, "unexpected GitHub issue list; no creation attempted")) {
    std::optional<std::string> body = text(issue, "body");
    if (!body || !body->starts_with(marker)) continue;
    return text(issue, "html_url");
  }
  return std::nullopt;
}

}  // namespace detail

std::string createIssue(const IssueCreation& intent, QuorinStore& store,
                        const std::optional<std::filesystem::path>& executable, const RunLimits& limits) {
  GitHubPreferences::requireEnabled(store.url());
  std::optional<std::filesystem::path> gh = executable ? executable : findGh();
  if (!gh) throw StoreError::notFound("gh");

  std::optional<std::string> issueURL = recover(intent, *gh, limits);
  // From the claim until the issue is recorded and connected, a signal
  // waits for the outcome, or ends gh as the claim's failure would.
  platform::SignalHold hold;
  if (!issueURL) {
    store.claimIssueCreation(intent.id);
    RunLimits held = limits;
    held.hold = &hold;
    issueURL = create(intent, *gh, held);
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
