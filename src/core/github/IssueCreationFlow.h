#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/GitHubRunner.h"
#include "core/model/IssueCreation.h"

namespace marlowick {

class QuorinStore;

namespace GitHubSync {

// Creates the GitHub issue of a prepared intent and connects its plan, so
// that any number of retries ends with exactly one issue: the repository is
// first searched for an issue whose body starts with the intent's marker and
// that the signed-in account wrote, the store's claim admits one creation
// request only, and the created body starts with the marker. Looks gh up
// when no executable is given. Returns the issue URL as GitHub (or the
// intent) gave it. An interruption while gh runs leaves the intent as a
// failed gh run would, with nothing to release: unchanged during the search,
// claimed once the creation request may have gone out (a retry finds that
// issue by its marker, or is refused). From the claim (or the issue found)
// until the plan is connected, the signals that would end the program are
// held back (platform::SignalHold): an issue that exists is recorded and
// connected first, and then the signal is thrown as
// platform::Subprocess::Interrupted.
// A claim whose request never started is withdrawn: nothing of it can have
// reached GitHub.
// While the claim's lock is awaited, nothing is held yet: a signal ends the
// program at once.
// A step that fails under a held signal leaves the signal for the
// program's edge, which reports the failure first.
std::string createIssue(const IssueCreation& intent, QuorinStore& store,
                        const std::optional<std::filesystem::path>& executable = std::nullopt,
                        const RunLimits& limits = {});

namespace detail {

// The issues, not pull requests, in gh's listing of a repository's issues
// whose body starts with `marker`, in the listing's order. Who wrote them is
// not looked at here. Throws what pagedObjects() throws.
std::vector<boost::json::object> markedIssues(std::string_view listing, std::string_view marker);

}  // namespace detail

}  // namespace GitHubSync
}  // namespace marlowick
