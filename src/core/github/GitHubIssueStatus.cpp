/*
 * Answers read-only questions about GitHub through gh: the state, title and body of a connected
 * plan's issue, and the login of the signed-in account. Each public entry first passes the GitHub
 * preference gate of the default store location, then finds gh and runs it through
 * GitHubSync::detail::run. It hands gh's output to a detail function that turns it into the result
 * or a StoreError. ownURL joins the marked entries of a listing with the signed-in login, so that
 * only the account's own entry counts.
 */
#include "core/github/GitHubIssueStatus.h"

#include "core/store/GitHubPreferences.h"
#include "core/store/QuorinStore.h"
#include "platform/Environment.h"
#include "platform/Json.h"
#include "platform/Unicode.h"

namespace marlowick {

namespace {

using GitHubSync::RunLimits;

// The status query's variant of a gh run: its temporary file gets a ".json" suffix, and a time-out
// or failure reports status-specific messages instead of command()'s.
constexpr GitHubSync::detail::RunnerVariant kStatusQuery{
    "quorin-github-", ".json", "GitHub issue status check timed out",
    "Unable to check GitHub issue status; check gh authentication and network access"};

// What `gh issue view --json state,title,body` answers; other keys are ignored.
struct IssueState {
  std::string state;
  std::optional<std::string> title;
  std::optional<std::string> body;

  // Names each answer key for json::decodeText; title and body are optional members, so their
  // absence can be represented.
  template <class Fields>
  void fields(Fields& f) {
    f("state", state);
    f("title", title);
    f("body", body);
  }
};

void requireEnabled() { GitHubPreferences::requireEnabled(QuorinStore::defaultURL(processEnvironment())); }

}  // namespace

namespace GitHubIssueStatus {

GitHubIssueDetails details(const Plan& plan, const std::optional<std::filesystem::path>& executable,
                           const RunLimits& limits) {
  // The preference gate comes before the local-plan check and the gh lookup, so a disabled
  // integration is reported first.
  requireEnabled();
  if (!plan.github) throw StoreError::conflict("local plans have no GitHub issue");
  // A given executable is used as is; only without one is the status lookup searched.
  std::optional<std::filesystem::path> gh = executable ? executable : GitHubSync::detail::findStatusGh();
  if (!gh) throw StoreError::notFound("GitHub CLI (gh); install it and run gh auth login");
  return detail::decodeDetails(GitHubSync::detail::run(
      *gh, {"issue", "view", plan.github->issueURL, "--json", "state,title,body"}, kStatusQuery, limits));
}

bool isClosed(const Plan& plan, const std::optional<std::filesystem::path>& executable, const RunLimits& limits) {
  return details(plan, executable, limits).isClosed;
}

namespace detail {

GitHubIssueDetails decodeDetails(std::string_view output) {
  IssueState issue = json::decodeText<IssueState>(output);
  // isClosed starts false, so "OPEN" needs no branch. The comparison is exact: "closed" in lower
  // case throws the conflict.
  GitHubIssueDetails details{false, std::move(issue.title), std::move(issue.body)};
  if (issue.state == "CLOSED") {
    details.isClosed = true;
  } else if (issue.state != "OPEN") {
    throw StoreError::conflict("Unknown GitHub issue state");
  }
  return details;
}

}  // namespace detail

}  // namespace GitHubIssueStatus

namespace GitHubSync {

std::string account(const RunLimits& limits) {
  requireEnabled();
  // Uses the integration's lookup, not the status query's fixed folders.
  std::optional<std::filesystem::path> gh = findGh();
  if (!gh) throw StoreError::notFound("GitHub CLI; install gh, then run gh auth login");
  return detail::accountLogin(command(*gh, {"api", "user", "--jq", ".login"}, limits));
}

namespace detail {

std::string accountLogin(std::string_view output) {
  // For example, "name\n" becomes "name"; output that is only whitespace trims to empty and
  // throws.
  std::string login = unicode::trim(unicode::toValidUTF8(output));
  if (login.empty()) throw StoreError::conflict("No GitHub account returned. Run gh auth login in Terminal.");
  return login;
}

std::string signedInLogin(std::string_view answer) {
  boost::json::value parsed = json::parse(answer);
  const boost::json::object* user = parsed.if_object();
  // Judged as the account query's answer is, with its one message for none.
  return accountLogin(user ? text(*user, "login").value_or("") : "");
}

std::optional<std::string> ownURL(const std::filesystem::path& gh, const std::optional<std::string>& host,
                                  const std::vector<boost::json::object>& marked, const RunLimits& limits) {
  // Returning before any gh run spares the user request when nothing is marked.
  if (marked.empty()) return std::nullopt;
  std::vector<std::string> arguments{"api"};
  if (host) arguments.insert(arguments.end(), {"--hostname", *host});
  arguments.push_back("user");
  std::string login = signedInLogin(command(gh, arguments, limits));
  for (const boost::json::object& entry : marked) {
    const auto* user = entry.if_contains("user");
    // Entries without a user object, or whose user has no string login, never equal the login and
    // are skipped.
    if (!user || !user->is_object() || text(user->get_object(), "login") != login) continue;
    // The first entry of the account decides, even when it has no string "html_url"; later entries
    // are not tried.
    return text(entry, "html_url");
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace GitHubSync
}  // namespace marlowick
