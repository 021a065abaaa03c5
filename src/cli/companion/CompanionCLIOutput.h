#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "companion/CompanionCredentialStore.h"
#include "platform/Timestamp.h"
#include "wire/CompanionAuthModels.h"

namespace marlowick::CompanionCLIOutput {

// What creating a workspace prints. The publisher token stays in the
// credential store: the record carries a fixed note in its place.
struct WorkspaceCreated {
  static constexpr std::string_view tokenNote = "stored in the Keychain; never printed";

  std::string workspaceID;
  std::string publisherID;
  std::string publisherToken;

  WorkspaceCreated(std::string workspaceID, std::string publisherID)
      : workspaceID(std::move(workspaceID)), publisherID(std::move(publisherID)), publisherToken(tokenNote) {}

  bool operator==(const WorkspaceCreated&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("workspaceID", workspaceID);
    f("publisherID", publisherID);
    f("publisherToken", publisherToken);
  }
};

// What starting an e-mail sign-in prints.
struct SignInStarted {
  std::string challengeID;
  Timestamp expiresAt{};

  bool operator==(const SignInStarted&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("challengeID", challengeID);
    f("expiresAt", expiresAt);
  }
};

// What verifying the e-mailed code prints.
struct SignedIn {
  std::string accountID;
  std::vector<wire::CompanionWorkspaceMembership> workspaces;

  bool operator==(const SignedIn&) const = default;

  template <class Fields>
  void fields(Fields& f) {
    f("accountID", accountID);
    f("workspaces", workspaces);
  }
};

WorkspaceCreated workspaceCreated(const wire::CompanionWorkspaceCreateResponse& response);
SignInStarted signInStarted(const wire::CompanionEmailStartResponse& response);
SignedIn signedIn(const wire::CompanionEmailVerifyResponse& response);

// The non-empty values held for the publisher token, the bootstrap session
// and the bootstrap CSRF token, in that order: what no output may contain. A
// key that cannot be read counts as empty; never throws.
std::vector<std::string> heldSecrets(CompanionCredentialStore& credentials);

}  // namespace marlowick::CompanionCLIOutput
