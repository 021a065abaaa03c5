#pragma once

#include <string_view>

#include "core/model/GitHubConnection.h"

namespace marlowick::GitHubSync {

inline constexpr std::string_view kCompleteURLMessage = "use a complete HTTPS GitHub issue URL";
inline constexpr std::string_view kIssueURLMessage = "use an issue URL, not a repository or pull request";

// Validates an issue URL into a fresh connection (new generation, no sync
// state). Throws StoreError::conflict with one of the two messages above.
GitHubConnection connection(std::string_view text);

// A repository given on its own ("owner/name") is valid exactly when its
// issue URL on the web host is; throws the same refusals as connection().
void checkRepository(std::string_view repository);

}  // namespace marlowick::GitHubSync
