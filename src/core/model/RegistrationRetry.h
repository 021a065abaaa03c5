#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Timestamp.h"

namespace marlowick {

// A GitHub issue that exists but could not be registered as a plan yet.
struct RegistrationRetry {
  std::string id{};  // read as stored, never recomputed
  std::string repository{};
  std::int64_t issueNumber = 0;
  std::string issueURL{};
  std::string reason{};
  Timestamp createdAt{};

  // "github:" + repository + "#" + issue number, the repository taken byte for byte.
  static std::string identifier(std::string_view repository, std::int64_t issueNumber) {
    return "github:" + std::string(repository) + "#" + std::to_string(issueNumber);
  }

  static RegistrationRetry make(std::string repository, std::int64_t issueNumber, std::string issueURL,
                                std::string reason, Timestamp createdAt) {
    std::string id = identifier(repository, issueNumber);
    return {std::move(id), std::move(repository), issueNumber, std::move(issueURL), std::move(reason), createdAt};
  }

  bool operator==(const RegistrationRetry&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("id", id);
    f("repository", repository);
    f("issueNumber", issueNumber);
    f("issueURL", issueURL);
    f("reason", reason);
    f("createdAt", createdAt);
  }
};

}  // namespace marlowick
