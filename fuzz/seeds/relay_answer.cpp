// Seeds of relay_answer: each operation's success answer, the relay's error
// bodies with and without Retry-After in its four forms, and a sign-in answer
// with its web-session cookies.

#include <string>

#include "seeds/CompanionSamples.h"
#include "seeds/Seeds.h"
#include "targets/RelayCalls.h"
#include "wire/CompanionAuthModels.h"
#include "wire/CompanionBatchAck.h"
#include "wire/CompanionDeviceModels.h"
#include "wire/CompanionErrorBody.h"
#include "wire/CompanionPairingToken.h"
#include "wire/CompanionSyncPreference.h"
#include "wire/CompanionWire.h"

namespace marlowick::fuzz {
namespace {

using namespace wire;
using samples::at;

void addSeeds(Corpus& corpus) {
  // Every success seed has status 200 and the answer's own wire encoding as its body; the headers
  // are empty unless given.
  auto ok = [&](const char* name, RelayCall call, const auto& answer, std::string_view headers = {}) {
    corpus.add(name, relayInput(call, 200, headers, CompanionWire::encode(answer)));
  };
  // Of the success seeds, only publish is given this header.
  const std::string json = "Content-Type: application/json\n";

  ok("publish", RelayCall::publish, CompanionBatchAck{7, "c_9", {{5}}}, json);
  ok("pending-devices", RelayCall::pendingDevices,
     std::vector<CompanionPendingDevice>{{"dev_1", "Phone", "blue-river-42", "me@example.com", at(1769850900)}});
  ok("approve", RelayCall::approveDevice, CompanionDeviceApproveResponse{});
  // 204 with no headers and no body.
  corpus.add("revoke", relayInput(RelayCall::revokeDevice, 204, {}, {}));
  ok("mint", RelayCall::mintPairingToken,
     CompanionPairingTokenResponse{"pt_1", "mwq_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG", "ws_1", at(1769850900)});
  ok("invalidate", RelayCall::invalidatePairingTokens, CompanionPairingTokenInvalidateResponse{2});
  ok("email-start", RelayCall::startEmailSignIn, CompanionEmailStartResponse{"ch_1", at(1769850900)});
  CompanionEmailVerifyResponse verified{"acc_1", {{"ws_1", CompanionWorkspaceMembership::Role::owner}}};
  // One Set-Cookie line holds both cookies separated by a comma, while the Expires date itself
  // also contains a comma; the CSRF header value has spaces around it.
  ok("verify", RelayCall::verifyEmailCode, verified,
     "Set-Cookie: __Secure-mw_session=abc; Path=/; Secure; HttpOnly, __Secure-mw_csrf=def; "
     "Expires=Wed, 21 Oct 2026 07:28:00 GMT\nX-MW-CSRF:  tok-1 \n");
  // Two Set-Cookie lines, where the second starts with an empty pair before the csrf cookie.
  ok("verify-csrf-cookie", RelayCall::verifyEmailCode, verified,
     "Set-Cookie: __Secure-mw_session=abc\nSet-Cookie: ; __Secure-mw_csrf=def; Secure\n");
  CompanionWorkspaceCreateResponse created{"ws_1", "pub_1", "mwp_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"};
  ok("create", RelayCall::createWorkspace, created);
  ok("create-signed-in", RelayCall::createWorkspaceSignedIn, created);
  // The body is the literal "{}", not an encoded model.
  corpus.add("logout", relayInput(RelayCall::logout, 200, {}, "{}"));
  ok("sync-read", RelayCall::readSyncPreference, CompanionSyncPreference{CompanionSyncInterval::fifteen});
  ok("sync-write", RelayCall::writeSyncPreference, CompanionSyncPreference{CompanionSyncInterval::ten});

  // Like ok, but the status is given and the body is an encoded error body.
  auto failed = [&](const char* name, RelayCall call, int status, const CompanionErrorBody& body,
                    std::string_view headers = {}) {
    corpus.add(name, relayInput(call, status, headers, CompanionWire::encode(body)));
  };
  // The sequence-gap error carries the expected sequence 3 and a message.
  failed("gap", RelayCall::publish, 409, {CompanionErrorCode::sequenceGap, 3, "expected 3"});
  // Retry-After as whole seconds, then as a signed decimal with an exponent (1.5e1 is 15), and
  // then in the three HTTP date formats named by the seeds that follow.
  failed("rate-limited-seconds", RelayCall::publish, 429, {CompanionErrorCode::rateLimited, std::nullopt, {}},
         "Retry-After: 120\n");
  failed("rate-limited-fraction", RelayCall::publish, 429, {CompanionErrorCode::rateLimited, std::nullopt, {}},
         "Retry-After: +1.5e1\n");
  failed("unavailable-rfc1123", RelayCall::publish, 503, {CompanionErrorCode::internalError, std::nullopt, {}},
         "Retry-After: Sun, 06 Nov 2033 08:49:37 GMT\n");
  failed("unavailable-rfc850", RelayCall::readSyncPreference, 503,
         {CompanionErrorCode::internalError, std::nullopt, {}}, "Retry-After: Sunday, 06-Nov-33 08:49:37 GMT\n");
  failed("unavailable-asctime", RelayCall::pendingDevices, 503, {CompanionErrorCode::internalError, std::nullopt, {}},
         "Retry-After: Sun Nov  6 08:49:37 2033\n");
  failed("csrf", RelayCall::createWorkspaceSignedIn, 403,
         {CompanionErrorCode::csrfRejected, std::nullopt, "missing token"});
  failed("revoked", RelayCall::publish, 401, {CompanionErrorCode::publisherRevoked, std::nullopt, {}});
  // A 502 with an HTML body instead of JSON, but still with a Retry-After header.
  corpus.add("bad-gateway", relayInput(RelayCall::logout, 502, "Retry-After: 30\n", "<html>bad gateway</html>"));
  // A successful status with a body that is not JSON.
  corpus.add("not-json", relayInput(RelayCall::publish, 200, {}, "accepted"));
}

const SeedRegistration registration{"relay_answer", addSeeds};

}  // namespace
}  // namespace marlowick::fuzz
