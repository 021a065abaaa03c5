#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Plan.h"
#include "platform/Subprocess.h"

namespace marlowick::platform {
class SignalHold;
}

// The program's own road to GitHub for importing and creating issues: gh is
// run through /usr/bin/env with no time-out and no markers; a created issue
// that cannot be registered, an interruption included, is queued in the
// store for retry-registrations.
namespace marlowick::MarlowickCLI {

// Runs the tool found on PATH with the argument vector; standard output and
// standard error are read together to the end, standard input is /dev/null.
// For "gh" the GitHub preference of the default store location is checked
// first. A non-zero exit throws CLIError::usage with the trimmed output. The
// tool is interruptible: a signal that would end this program, or that
// `options.hold` holds back, is passed on to it, and Subprocess::Interrupted
// thrown once it has ended (see Subprocess::Options for a held one, and for
// what else `options` may ask; its streams are set here).
std::string runProcess(std::string_view tool, const std::vector<std::string>& arguments,
                       platform::Subprocess::Options options = {});

// Both check the repository as issue creation does before gh runs, so that
// gh is never handed a HOST/OWNER/REPO form or something read as an option.

// `gh issue create` under `hold`; returns the issue URL that gh printed last.
// The first signal waits for gh's answer, and says so on standard error; a
// second ends gh, and CLIError::usage then says that the issue may exist,
// with the signal kept by `hold` for the program's edge.
std::string createIssue(const std::string& repository, const std::string& title, const std::string& bodyFile,
                        const platform::SignalHold& hold);

// `gh issue view`: the issue's title as the plan title and its body's
// checklist as the todos, in an unstored plan "github:<repository>#<number>".
Plan importIssue(const std::string& repository, std::int64_t issueNumber, const platform::SignalHold* hold = nullptr);

// What the two make of gh's output, apart from running it.
namespace detail {

// The issue URL in what `gh issue create` printed: its last word, which must
// hold "/issues/"; CLIError::usage otherwise.
std::string createdIssueURL(std::string_view output);

// The number at the end of an issue URL's path; nothing when the last path
// component is not a whole number of at least 1 (a sign would reach gh as a
// flag, and no issue has a number below 1).
std::optional<std::int64_t> issueNumberOf(std::string_view url);

// The unstored plan of `gh issue view --json title,body,url` output; the
// JSON decoding error when it is not that.
Plan importedPlan(const std::string& repository, std::int64_t issueNumber, std::string_view output);

}  // namespace detail

}  // namespace marlowick::MarlowickCLI
