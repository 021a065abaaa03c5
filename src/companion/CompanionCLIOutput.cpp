/*
 * Copies the fields of three wire responses into printable records: workspace and publisher IDs,
 * challenge ID and expiry, and account ID and workspaces.
 */
#include "companion/CompanionCLIOutput.h"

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

}  // namespace marlowick::CompanionCLIOutput
