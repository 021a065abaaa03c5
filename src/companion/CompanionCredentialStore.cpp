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

}  // namespace

std::span<const EnumName<CompanionCredentialKey>> enumNames(CompanionCredentialKey) { return kKeyNames; }

CompanionCredentialError CompanionCredentialError::keychain(std::int32_t status, std::string operation,
                                                            std::string_view reason) {
  std::string description = "Keychain " + operation + " failed with status " + std::to_string(status);
  if (!reason.empty()) description += ": " + std::string(reason);
  return CompanionCredentialError(Kind::keychain, std::move(description), status, std::move(operation));
}

CompanionCredentialError CompanionCredentialError::invalidToken(std::string message) {
  return CompanionCredentialError(Kind::invalidToken, "Publisher token rejected: " + message, 0, {});
}

std::optional<std::string> CompanionCredentialStore::publisherToken() {
  return secret(CompanionCredentialKey::publisherToken);
}

void CompanionCredentialStore::storePublisherToken(std::string_view token) {
  std::string trimmed = unicode::trim(token);
  if (!wire::CompanionPattern::matches(trimmed, wire::CompanionPattern::publisherToken)) {
    throw CompanionCredentialError::invalidToken("expected a mwp_ token of 43...128 URL-safe characters");
  }
  setSecret(trimmed, CompanionCredentialKey::publisherToken);
}

std::optional<CompanionSessionCredentials> CompanionCredentialStore::bootstrapSession() {
  auto cookie = secret(CompanionCredentialKey::bootstrapSession);
  if (!cookie) return std::nullopt;
  auto csrf = secret(CompanionCredentialKey::bootstrapCSRF);
  if (!csrf) return std::nullopt;
  return CompanionSessionCredentials{std::move(*cookie), std::move(*csrf)};
}

void CompanionCredentialStore::storeBootstrapSession(const CompanionSessionCredentials& session) {
  setSecret(session.cookie, CompanionCredentialKey::bootstrapSession);
  setSecret(session.csrfToken, CompanionCredentialKey::bootstrapCSRF);
}

void CompanionCredentialStore::clearBootstrapSession() {
  removeSecret(CompanionCredentialKey::bootstrapSession);
  removeSecret(CompanionCredentialKey::bootstrapCSRF);
  removeSecret(CompanionCredentialKey::signInChallenge);
}

std::optional<std::string> CompanionInMemoryCredentialStore::secret(CompanionCredentialKey key) {
  std::lock_guard guard(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void CompanionInMemoryCredentialStore::setSecret(std::string_view value, CompanionCredentialKey key) {
  std::lock_guard guard(lock_);
  values_[key] = std::string(value);
}

void CompanionInMemoryCredentialStore::removeSecret(CompanionCredentialKey key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
}

}  // namespace marlowick
