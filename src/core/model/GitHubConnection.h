#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Timestamp.h"

namespace marlowick {

// A plan's link to one issue, with the bookkeeping of progress publication to it.
struct GitHubConnection {
  static constexpr std::string_view kWebHost = "github.com";

  std::string issueURL{};
  std::string repository{};  // owner/name
  std::int64_t issueNumber = 0;
  std::string generation{};  // new for every connection; part of each progress comment's marker
  std::optional<std::string> lastSyncedProgressHash{};
  std::optional<Timestamp> lastSyncedAt{};
  std::optional<std::string> lastCommentURL{};
  std::optional<std::string> syncError{};
  std::optional<std::string> activeSyncID{};
  std::optional<Timestamp> syncLeaseUntil{};

  bool operator==(const GitHubConnection&) const = default;

  // The issue URL's host in lower case; "github.com" when the URL has none or does not parse.
  std::string host() const;

  template <class Fields>
  void fields(Fields& f) {
    f("issueURL", issueURL);
    f("repository", repository);
    f("issueNumber", issueNumber);
    f("generation", generation);
    f("lastSyncedProgressHash", lastSyncedProgressHash);
    f("lastSyncedAt", lastSyncedAt);
    f("lastCommentURL", lastCommentURL);
    f("syncError", syncError);
    f("activeSyncID", activeSyncID);
    f("syncLeaseUntil", syncLeaseUntil);
  }
};

}  // namespace marlowick
