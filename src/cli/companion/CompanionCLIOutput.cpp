/*
 * Copies the fields the CLI prints out of three wire responses. heldSecrets gathers the stored
 * secret values that no printed output may contain.
 */
#include "cli/companion/CompanionCLIOutput.h"

namespace marlowick::CompanionCLIOutput {

WorkspaceCreated workspaceCreated(const wire::CompanionWorkspaceCreateResponse& response) {
  return WorkspaceCreated(response.workspaceID, response.publisherID);
}

SignInStarted signInStarted(const wire::CompanionEmailStartResponse& response) {
  return {response.challengeID, response.expiresAt};
}

SignedIn signedIn(const wire::CompanionEmailVerifyResponse& response) {
  return {response.accountID, response.workspaces};
}

std::vector<std::string> heldSecrets(CompanionCredentialStore& credentials) {
  std::vector<std::string> secrets;
  // Keys are visited in the order of kAllCompanionCredentialKeys, so the secrets keep that order.
  for (CompanionCredentialKey key : kAllCompanionCredentialKeys) {
    // The challenge ID is no secret: the sign-in command prints it.
    if (key == CompanionCredentialKey::signInChallenge) continue;
    // Each key has its own try block, so one unreadable key does not stop the remaining keys from
    // being read.
    try {
      // A missing or empty value adds nothing to the list.
      if (auto value = credentials.secret(key); value && !value->empty()) secrets.push_back(std::move(*value));
    } catch (const std::exception&) {
      // Unreadable: nothing to hold back.
    }
  }
  return secrets;
}

}  // namespace marlowick::CompanionCLIOutput
