#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/model/GitHubSync.h"
#include "core/model/StoreError.h"

namespace marlowick {
namespace {

constexpr const char* kA = "use a complete HTTPS GitHub issue URL";
constexpr const char* kB = "use an issue URL, not a repository or pull request";

struct URLCase {
  const char* input;
  // Either the normalised URL with its repository and number, or a refusal.
  const char* issueURL = nullptr;
  const char* repository = nullptr;
  std::int64_t issueNumber = 0;
  const char* refusal = nullptr;
};

// The refusal message, or nothing when the text was accepted.
std::optional<std::string> refusalOf(std::string_view text, GitHubConnection* accepted = nullptr) {
  try {
    GitHubConnection connection = GitHubSync::connection(text);
    if (accepted) *accepted = connection;
    return std::nullopt;
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::conflict);
    EXPECT_EQ(std::string(error.what()), "Conflict: " + error.message());
    return error.message();
  }
}

TEST(GitHubSyncTest, IssueURLTable) {
  const URLCase cases[] = {
      // accepted and normalised
      {" \n\thttps://GitHub.COM/Orvendale/Marlowick/issues/0042 \u00a0\n",
       "https://github.com/Orvendale/Marlowick/issues/42", "Orvendale/Marlowick", 42},
      {"https://github.com/o/r/issues/7/", "https://github.com/o/r/issues/7", "o/r", 7},
      {"https://github.com//o///r/issues//7//", "https://github.com/o/r/issues/7", "o/r", 7},
      {"https://github.com/o/r/issues/+7", "https://github.com/o/r/issues/7", "o/r", 7},
      {"https://github.com:8443/o/r/issues/7", "https://github.com/o/r/issues/7", "o/r", 7},
      {"https://GHE.Example.org/o/r/issues/7", "https://ghe.example.org/o/r/issues/7", "o/r", 7},
      {"https://github.com/o/r/issues/9223372036854775807", "https://github.com/o/r/issues/9223372036854775807", "o/r",
       9223372036854775807},
      {"https://github.com/my.org/r_x-1.js/issues/3", "https://github.com/my.org/r_x-1.js/issues/3", "my.org/r_x-1.js",
       3},
      {"https://github.com/%D0%B8%D0%B2%D0%B0%D0%BD/r/issues/5",
       "https://github.com/\u0438\u0432\u0430\u043d/r/issues/5", "\u0438\u0432\u0430\u043d/r", 5},
      {"https://github.com/\u0438\u0432\u0430\u043d/r/issues/5",
       "https://github.com/\u0438\u0432\u0430\u043d/r/issues/5", "\u0438\u0432\u0430\u043d/r", 5},
      {"https://github.com/o/r/%69ssues/8", "https://github.com/o/r/issues/8", "o/r", 8},
      // refusal A: not a complete HTTPS URL
      {"", nullptr, nullptr, 0, kA},
      {" \n ", nullptr, nullptr, 0, kA},
      {"github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"http://github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"HTTPS://github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https:/github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https:///o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https://github.com/o/r/issues/7?x=1", nullptr, nullptr, 0, kA},
      {"https://github.com/o/r/issues/7?", nullptr, nullptr, 0, kA},
      {"https://github.com/o/r/issues/7#issuecomment-1", nullptr, nullptr, 0, kA},
      {"https://user@github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https://user:secret@github.com/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https://github.com:http/o/r/issues/7", nullptr, nullptr, 0, kA},
      {"https://github.com/o/r issues/7", nullptr, nullptr, 0, kA},
      {"https://github.com/o/r/issues/%7", nullptr, nullptr, 0, kA},
      // refusal B: not an issue URL
      {"https://github.com/o/r", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/pull/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/Issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/7/comments", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/0", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/-3", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/9223372036854775808", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/7a", nullptr, nullptr, 0, kB},
      {"https://github.com/o/r/issues/+", nullptr, nullptr, 0, kB},
      {"https://github.com/my%20org/r/issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o~x/r/issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o+x/r/issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o%2Fx/r/issues/7", nullptr, nullptr, 0, kB},
      // a dot name would climb out of the repository in a `gh api` path
      {"https://github.com/../r/issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o/./issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o/../issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/%2E%2E/r/issues/7", nullptr, nullptr, 0, kB},
      {"https://github.com/o/%2e/issues/7", nullptr, nullptr, 0, kB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    GitHubConnection connection;
    auto refusal = refusalOf(c.input, &connection);
    if (c.refusal) {
      EXPECT_EQ(refusal, std::optional<std::string>(c.refusal));
      continue;
    }
    ASSERT_EQ(refusal, std::nullopt);
    EXPECT_EQ(connection.issueURL, c.issueURL);
    EXPECT_EQ(connection.repository, c.repository);
    EXPECT_EQ(connection.issueNumber, c.issueNumber);
  }
}

TEST(GitHubSyncTest, EveryConnectionIsNewWithoutSyncState) {
  auto first = GitHubSync::connection("https://github.com/o/r/issues/7");
  auto second = GitHubSync::connection("https://github.com/o/r/issues/7");
  EXPECT_EQ(first.generation.size(), 36u);
  EXPECT_EQ(first.generation.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(first.generation, second.generation);
  second.generation = first.generation;
  EXPECT_EQ(first, second);

  EXPECT_FALSE(first.lastSyncedProgressHash || first.lastSyncedAt || first.lastCommentURL || first.syncError ||
               first.activeSyncID || first.syncLeaseUntil);
}

TEST(GitHubSyncTest, RepositoryCheck) {
  const struct {
    const char* repository;
    const char* refusal;
  } cases[] = {
      {"orvendale/marlowick", nullptr},
      {"Orvendale/Marlowick.docs", nullptr},
      {"a/b/c", kB},
      {"marlowick", kB},
      {"", kB},
      {"../marlowick", kB},
      {"orvendale/..", kB},
      {"orvendale/mar lowick", kA},
      {" orvendale/marlowick", kA},
      {"orvendale/marlowick?tab=issues", kA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    std::optional<std::string> refusal;
    try {
      GitHubSync::checkRepository(c.repository);
    } catch (const StoreError& error) {
      refusal = error.message();
    }
    EXPECT_EQ(refusal, c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);
  }
}

}  // namespace
}  // namespace marlowick
