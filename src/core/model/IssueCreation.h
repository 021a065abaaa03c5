#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/Timestamp.h"

namespace marlowick {

struct Plan;

// The durable intent to create a GitHub issue for a local plan, recorded
// before anything reaches GitHub so that a retry finds the issue again.
struct IssueCreation {
  std::string id;
  std::string planID;
  std::string repository;
  std::string title;
  std::string body;
  std::int64_t planRevision = 0;
  Timestamp createdAt;
  std::optional<Timestamp> attemptedAt;
  std::optional<std::string> issueURL;

  bool operator==(const IssueCreation&) const = default;

  // The repository is taken as given; the store checks it beforehand.
  static IssueCreation make(const Plan& plan, std::string repository, Timestamp now = timestamp::now());

  // First line of the created issue's body: "<!-- marlowick-create:<id> -->".
  std::string marker() const;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("planID", planID);
    f("repository", repository);
    f("title", title);
    f("body", body);
    f("planRevision", planRevision);
    f("createdAt", createdAt);
    f("attemptedAt", attemptedAt);
    f("issueURL", issueURL);
  }
};

}  // namespace marlowick
