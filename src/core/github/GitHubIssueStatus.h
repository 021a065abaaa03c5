#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/github/GitHubRunner.h"
#include "core/model/Plan.h"

namespace marlowick {

struct GitHubIssueDetails {
  bool isClosed = false;
  std::optional<std::string> title;
  std::optional<std::string> body;
  bool operator==(const GitHubIssueDetails&) const = default;
};

// Read-only queries for the outside app; each passes the GitHub preference
// gate of the default store location first.
namespace GitHubIssueStatus {

// The state, title and body of a connected plan's issue. gh is the given
// executable, else the first "gh" on PATH, in /opt/homebrew/bin,
// /usr/local/bin or /usr/bin.
GitHubIssueDetails details(const Plan& plan, const std::optional<std::filesystem::path>& executable = std::nullopt,
                           const GitHubSync::RunLimits& limits = {});
bool isClosed(const Plan& plan, const std::optional<std::filesystem::path>& executable = std::nullopt,
              const GitHubSync::RunLimits& limits = {});

namespace detail {

// What details() makes of gh's answer: the JSON decoding error, or
// StoreError::conflict for a state other than "OPEN" and "CLOSED".
GitHubIssueDetails decodeDetails(std::string_view output);

}  // namespace detail

}  // namespace GitHubIssueStatus

namespace GitHubSync {

// The login of the account gh is signed in to on its default host.
std::string account(const RunLimits& limits = {});

namespace detail {

// The login in what `gh api user --jq .login` printed: any bytes, read as
// UTF-8 and trimmed; StoreError::conflict when nothing is left.
std::string accountLogin(std::string_view output);

// The text "login" of gh's answer about the signed-in account, judged as
// accountLogin judges the account query's; the parser's error for invalid
// JSON.
std::string signedInLogin(std::string_view answer);

// The text "html_url" of the first of `marked` (entries of a gh listing that
// start with a marker) that the signed-in account wrote: anyone can write one
// that starts with the next marker. gh is asked who that is (`gh api user`,
// on `host` when one is given) only when there is any entry; an answer
// without an account throws as signedInLogin does. None when no entry is the
// account's, or when its first one has no URL.
std::optional<std::string> ownURL(const std::filesystem::path& gh, const std::optional<std::string>& host,
                                  const std::vector<boost::json::object>& marked, const RunLimits& limits);

}  // namespace detail

}  // namespace GitHubSync
}  // namespace marlowick
