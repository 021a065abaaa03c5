#pragma once

// Where the publisher keeps its four secrets: never in its files, never on an
// output or log line.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Enum.h"

namespace marlowick {

// Each key's text is its account name in the secret store.
enum class CompanionCredentialKey { publisherToken, bootstrapSession, bootstrapCSRF, signInChallenge };
std::span<const EnumName<CompanionCredentialKey>> enumNames(CompanionCredentialKey);

inline constexpr std::array kAllCompanionCredentialKeys = {
    CompanionCredentialKey::publisherToken, CompanionCredentialKey::bootstrapSession,
    CompanionCredentialKey::bootstrapCSRF, CompanionCredentialKey::signInChallenge};

class CompanionCredentialError : public std::runtime_error {
 public:
  enum class Kind { keychain, invalidToken };

  // "Keychain <operation> failed with status <status>", then the secret
  // store's own reason when it gave one.
  static CompanionCredentialError keychain(std::int32_t status, std::string operation, std::string_view reason = {});
  // "Publisher token rejected: <message>".
  static CompanionCredentialError invalidToken(std::string message);

  Kind kind() const { return kind_; }
  std::int32_t status() const { return status_; }
  const std::string& operation() const { return operation_; }

 private:
  CompanionCredentialError(Kind kind, std::string description, std::int32_t status, std::string operation)
      : std::runtime_error(std::move(description)), kind_(kind), status_(status), operation_(std::move(operation)) {}

  Kind kind_;
  std::int32_t status_ = 0;
  std::string operation_;
};

// The relay web session after an e-mail sign-in.
struct CompanionSessionCredentials {
  std::string cookie;     // "__Secure-mw_session=<value>", as sent back in "Cookie"
  std::string csrfToken;  // sent back in "X-MW-CSRF"
  bool operator==(const CompanionSessionCredentials&) const = default;
};

// A store of text secrets by key. Reading a key that holds nothing gives
// nothing, and removing one succeeds; a failure of the store itself throws
// CompanionCredentialError.
class CompanionCredentialStore {
 public:
  virtual ~CompanionCredentialStore() = default;

  virtual std::optional<std::string> secret(CompanionCredentialKey key) = 0;
  virtual void setSecret(std::string_view value, CompanionCredentialKey key) = 0;
  virtual void removeSecret(CompanionCredentialKey key) = 0;

  // As stored, without a format check.
  std::optional<std::string> publisherToken();
  // Trims the token and refuses one that is not "mwp_" with 43 to 128 URL-safe
  // characters, before anything is stored.
  void storePublisherToken(std::string_view token);
  // Present only when both the cookie and the CSRF token are stored.
  std::optional<CompanionSessionCredentials> bootstrapSession();
  // The cookie, then the CSRF token; the first failure stops.
  void storeBootstrapSession(const CompanionSessionCredentials& session);
  // The cookie, the CSRF token and the sign-in challenge; the publisher token
  // stays. The first failure stops.
  void clearBootstrapSession();
};

// Secrets in memory, for embedding and tests. Copies of a shared pointer see
// one store.
class CompanionInMemoryCredentialStore : public CompanionCredentialStore {
 public:
  explicit CompanionInMemoryCredentialStore(std::map<CompanionCredentialKey, std::string> values = {})
      : values_(std::move(values)) {}

  std::optional<std::string> secret(CompanionCredentialKey key) override;
  void setSecret(std::string_view value, CompanionCredentialKey key) override;
  void removeSecret(CompanionCredentialKey key) override;

 private:
  std::mutex lock_;
  std::map<CompanionCredentialKey, std::string> values_;
};

}  // namespace marlowick
