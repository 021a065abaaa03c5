/*
 * The shared logic of the companion credential store, written over six virtual primitives that
 * read, write and remove secrets and origins. It holds the text names of keys and grants, and the
 * refusal sentence for a secret whose issuing relay differs from the relay in the settings. The
 * store methods remove a grant's origin, write its secrets, then write the new origin. The issued
 * reads check the origin before and after reading the secret, so the two are known to belong
 * together. The in-memory store puts every primitive behind one mutex.
 */
#include "companion/CompanionCredentialStore.h"

#include "platform/Unicode.h"
#include "wire/CompanionPattern.h"

namespace marlowick {

namespace {

constexpr EnumName<CompanionCredentialKey> kKeyNames[] = {
    {CompanionCredentialKey::publisherToken, "publisher-token"},
    {CompanionCredentialKey::bootstrapSession, "bootstrap-session"},
    {CompanionCredentialKey::bootstrapCSRF, "bootstrap-csrf"},
    {CompanionCredentialKey::signInChallenge, "sign-in-challenge"},
};

// There are only three grants: the bootstrap-csrf key has no origin of its own, because the
// bootstrap-session grant covers it.
constexpr EnumName<CompanionCredentialGrant> kGrantNames[] = {
    {CompanionCredentialGrant::publisherToken, "publisher-token-origin"},
    {CompanionCredentialGrant::bootstrapSession, "bootstrap-session-origin"},
    {CompanionCredentialGrant::signInChallenge, "sign-in-challenge-origin"},
};

// A store of another process between the reads of a secret and its origin
// shows as an origin that changed; the reads are tried again this often.
constexpr int kIssuedReads = 3;

// This phrase begins the refusal sentence built by companionSendRefusal.
std::string_view secretName(CompanionCredentialGrant grant) {
  switch (grant) {
    case CompanionCredentialGrant::publisherToken:
      return "the publisher token";
    case CompanionCredentialGrant::bootstrapSession:
      return "the sign-in session";
    case CompanionCredentialGrant::signInChallenge:
      return "the sign-in challenge";
  }
  // This is reached only for a value outside the three enumerators.
  return "the secret";
}

}  // namespace

std::span<const EnumName<CompanionCredentialKey>> enumNames(CompanionCredentialKey) { return kKeyNames; }
std::span<const EnumName<CompanionCredentialGrant>> enumNames(CompanionCredentialGrant) { return kGrantNames; }

std::optional<std::string> companionSendRefusal(CompanionCredentialGrant grant,
                                                const std::optional<std::string>& issuedBy,
                                                std::string_view relayOrigin) {
  if (issuedBy == relayOrigin) return std::nullopt;
  std::string relay(relayOrigin);
  // An empty origin names no relay, as none does.
  bool named = issuedBy && !issuedBy->empty();
  std::string why = named ? " was issued by " + *issuedBy + ", not by the relay in the settings (" + relay + ")"
                          : " was stored without the relay that issued it, so it is not sent to the relay in "
                            "the settings (" +
                                relay + ")";
  // Every refusal ends with the three commands that re-pair with the relay in the settings.
  return std::string(secretName(grant)) + why + "; to pair with " + relay +
         ", run companion sign-in --email <address>, companion verify --code <code>, then companion "
         "create-workspace --replace-publisher";
}

CompanionCredentialError CompanionCredentialError::keychain(std::int32_t status, std::string operation,
                                                            std::string_view reason) {
  // For example, status 7 with operation "read" and no reason gives "Keychain read failed with
  // status 7".
  std::string description = "Keychain " + operation + " failed with status " + std::to_string(status);
  if (!reason.empty()) description += ": " + std::string(reason);
  return CompanionCredentialError(Kind::keychain, std::move(description), status, std::move(operation));
}

CompanionCredentialError CompanionCredentialError::invalidToken(std::string message) {
  // An invalid token carries status 0 and an empty operation, since no secret-store call failed.
  return CompanionCredentialError(Kind::invalidToken, "Publisher token rejected: " + message, 0, {});
}

std::optional<std::string> CompanionCredentialStore::publisherToken() {
  return secret(CompanionCredentialKey::publisherToken);
}

std::optional<CompanionSessionCredentials> CompanionCredentialStore::bootstrapSession() {
  auto cookie = secret(CompanionCredentialKey::bootstrapSession);
  // A missing cookie returns at once, without reading the CSRF token.
  if (!cookie) return std::nullopt;
  auto csrf = secret(CompanionCredentialKey::bootstrapCSRF);
  // A cookie without its CSRF token counts as no session.
  if (!csrf) return std::nullopt;
  return CompanionSessionCredentials{std::move(*cookie), std::move(*csrf)};
}

template <class Secret, class Read>
std::optional<CompanionIssuedSecret<Secret>> CompanionCredentialStore::issued(CompanionCredentialGrant grant,
                                                                              Read read) {
  std::optional<Secret> value;
  // For example, a first attempt that sees origin A before the read and B after it is retried. A
  // second attempt that sees B on both sides returns the secret with B.
  for (int attempt = 0; attempt < kIssuedReads; ++attempt) {
    // A store removes the origin first and keeps the new one last: the same
    // origin on both sides of the read is the one kept with the secret read.
    std::optional<std::string> before = origin(grant);
    value = read();
    // A secret that is absent, or removed between attempts, ends the loop with nothing; there is
    // no retry.
    if (!value) return std::nullopt;
    if (origin(grant) == before) return CompanionIssuedSecret<Secret>{std::move(*value), grant, std::move(before)};
  }
  // After three disagreeing attempts, the last secret read comes back with no origin.
  // companionSendRefusal then refuses it for any relay.
  return CompanionIssuedSecret<Secret>{std::move(*value), grant, std::nullopt};
}

std::optional<CompanionIssuedSecret<std::string>> CompanionCredentialStore::issuedPublisherToken() {
  return issued<std::string>(CompanionCredentialGrant::publisherToken, [&] { return publisherToken(); });
}

std::optional<CompanionIssuedSecret<CompanionSessionCredentials>> CompanionCredentialStore::issuedBootstrapSession() {
  return issued<CompanionSessionCredentials>(CompanionCredentialGrant::bootstrapSession,
                                             [&] { return bootstrapSession(); });
}

std::optional<CompanionIssuedSecret<std::string>> CompanionCredentialStore::issuedSignInChallenge() {
  return issued<std::string>(CompanionCredentialGrant::signInChallenge,
                             [&] { return secret(CompanionCredentialKey::signInChallenge); });
}

void CompanionCredentialStore::storePublisherToken(std::string_view token, std::string_view origin) {
  // The trimmed text is both the value checked and the value stored.
  std::string trimmed = unicode::trim(token);
  if (!wire::CompanionPattern::matches(trimmed, wire::CompanionPattern::publisherToken)) {
    // The refusal is thrown before any primitive runs, so a rejected token leaves the stored token
    // and its origin as they were.
    throw CompanionCredentialError::invalidToken("expected a mwp_ token of 43...128 URL-safe characters");
  }
  // A concurrent issued read in the gap from here until setOrigin sees a missing or changed
  // origin, so it retries or gets no origin.
  removeOrigin(CompanionCredentialGrant::publisherToken);
  setSecret(trimmed, CompanionCredentialKey::publisherToken);
  setOrigin(origin, CompanionCredentialGrant::publisherToken);
}

void CompanionCredentialStore::storeBootstrapSession(const CompanionSessionCredentials& session,
                                                     std::string_view origin) {
  removeOrigin(CompanionCredentialGrant::bootstrapSession);
  // If a write fails after this one, the origin is already gone. The partly written session
  // therefore carries no origin and is refused for every relay.
  setSecret(session.cookie, CompanionCredentialKey::bootstrapSession);
  setSecret(session.csrfToken, CompanionCredentialKey::bootstrapCSRF);
  setOrigin(origin, CompanionCredentialGrant::bootstrapSession);
}

void CompanionCredentialStore::storeSignInChallenge(std::string_view challengeID, std::string_view origin) {
  removeOrigin(CompanionCredentialGrant::signInChallenge);
  setSecret(challengeID, CompanionCredentialKey::signInChallenge);
  setOrigin(origin, CompanionCredentialGrant::signInChallenge);
}

void CompanionCredentialStore::removeSignInChallenge() {
  removeSecret(CompanionCredentialKey::signInChallenge);
  removeOrigin(CompanionCredentialGrant::signInChallenge);
}

void CompanionCredentialStore::clearBootstrapSession() {
  removeSecret(CompanionCredentialKey::bootstrapSession);
  removeSecret(CompanionCredentialKey::bootstrapCSRF);
  // The pending challenge goes with the session, while the publisher token and its origin stay.
  removeSecret(CompanionCredentialKey::signInChallenge);
  removeOrigin(CompanionCredentialGrant::bootstrapSession);
  removeOrigin(CompanionCredentialGrant::signInChallenge);
}

std::optional<std::string> CompanionInMemoryCredentialStore::secret(CompanionCredentialKey key) {
  // Each primitive holds the lock only for its own call. A sequence of calls, such as an issued
  // read, is not atomic as a whole.
  std::lock_guard guard(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void CompanionInMemoryCredentialStore::setSecret(std::string_view value, CompanionCredentialKey key) {
  std::lock_guard guard(lock_);
  // This replaces any value already held for the key.
  values_[key] = std::string(value);
}

void CompanionInMemoryCredentialStore::removeSecret(CompanionCredentialKey key) {
  std::lock_guard guard(lock_);
  // Erasing a key that holds nothing is a no-op, which matches the rule that removing an empty key
  // succeeds.
  values_.erase(key);
}

std::optional<std::string> CompanionInMemoryCredentialStore::origin(CompanionCredentialGrant grant) {
  std::lock_guard guard(lock_);
  auto found = origins_.find(grant);
  if (found == origins_.end()) return std::nullopt;
  return found->second;
}

void CompanionInMemoryCredentialStore::setOrigin(std::string_view origin, CompanionCredentialGrant grant) {
  std::lock_guard guard(lock_);
  origins_[grant] = std::string(origin);
}

void CompanionInMemoryCredentialStore::removeOrigin(CompanionCredentialGrant grant) {
  std::lock_guard guard(lock_);
  origins_.erase(grant);
}

}  // namespace marlowick
