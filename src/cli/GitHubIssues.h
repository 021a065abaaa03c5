#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Plan.h"

// The program's own road to GitHub for importing and creating issues: gh is
// run through /usr/bin/env with no time-out and no markers; a created issue
// that cannot be registered is queued in the store for retry-registrations.
namespace marlowick::MarlowickCLI {

// Runs the tool found on PATH with the argument vector; standard output and
// standard error are read together to the end, standard input is /dev/null.
// For "gh" the GitHub preference of the default store location is checked
// first. A non-zero exit throws CLIError::usage with the trimmed output.
std::string runProcess(std::string_view tool, const std::vector<std::string>& arguments);

// Both check the repository as issue creation does before gh runs, so that
// gh is never handed a HOST/OWNER/REPO form or something read as an option.

// `gh issue create`; returns the issue URL that gh printed last.
std::string createIssue(const std::string& repository, const std::string& title, const std::string& bodyFile);

// `gh issue view`: the issue's title as the plan title and its body's
// checklist as the todos, in an unstored plan "github:<repository>#<number>".
Plan importIssue(const std::string& repository, std::int64_t issueNumber);

}  // namespace marlowick::MarlowickCLI
