#pragma once

// Where the publisher keeps its four secrets: never in its files, never on an
// output or log line. Each secret a relay gave is kept with the origin of that
// relay and goes to no other.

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

// The secrets a relay gives, each kept with the origin of the relay that gave
// it in one more item of its own: the account is the secret's followed by
// "-origin", and the session's covers its cookie and its CSRF token.
enum class CompanionCredentialGrant { publisherToken, bootstrapSession, signInChallenge };
std::span<const EnumName<CompanionCredentialGrant>> enumNames(CompanionCredentialGrant);

inline constexpr std::array kAllCompanionCredentialGrants = {CompanionCredentialGrant::publisherToken,
                                                             CompanionCredentialGrant::bootstrapSession,
                                                             CompanionCredentialGrant::signInChallenge};

// Why a secret that the relay at `issuedBy` gave (nothing: stored without it,
// by an earlier version) must not go to the relay at `relayOrigin`; nothing
// when that relay gave it. Origins match only as the relay client writes them.
std::optional<std::string> companionSendRefusal(CompanionCredentialGrant grant,
                                                const std::optional<std::string>& issuedBy,
                                                std::string_view relayOrigin);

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

// A secret as stored, with the origin of the relay that gave it.
template <class Secret>
struct CompanionIssuedSecret {
  Secret secret;
  CompanionCredentialGrant grant;
  std::optional<std::string> issuedBy;  // nothing: stored without it

  std::optional<std::string> refusalFor(std::string_view relayOrigin) const {
    return companionSendRefusal(grant, issuedBy, relayOrigin);
  }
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
  // The origin kept with a secret, alike.
  virtual std::optional<std::string> origin(CompanionCredentialGrant grant) = 0;
  virtual void setOrigin(std::string_view origin, CompanionCredentialGrant grant) = 0;
  virtual void removeOrigin(CompanionCredentialGrant grant) = 0;

  // As stored, without a format check.
  std::optional<std::string> publisherToken();
  // Present only when both the cookie and the CSRF token are stored.
  std::optional<CompanionSessionCredentials> bootstrapSession();

  // Each secret with the origin that was kept with it. A secret that another
  // process replaces while it is read comes with the origin kept with the
  // copy read, or with none.
  std::optional<CompanionIssuedSecret<std::string>> issuedPublisherToken();
  std::optional<CompanionIssuedSecret<CompanionSessionCredentials>> issuedBootstrapSession();
  std::optional<CompanionIssuedSecret<std::string>> issuedSignInChallenge();

  // Each store removes the secret's origin first and keeps the new one last,
  // so that a failure or an interruption between the steps never leaves a
  // secret beside the origin of another; the first failure stops.
  //
  // Trims the token and refuses one that is not "mwp_" with 43 to 128 URL-safe
  // characters, before anything is stored.
  void storePublisherToken(std::string_view token, std::string_view origin);
  // The cookie, then the CSRF token.
  void storeBootstrapSession(const CompanionSessionCredentials& session, std::string_view origin);
  void storeSignInChallenge(std::string_view challengeID, std::string_view origin);
  void removeSignInChallenge();
  // The cookie, the CSRF token and the sign-in challenge, then their origins;
  // the publisher token stays. The first failure stops.
  void clearBootstrapSession();

 private:
  // The secret that `read` gives, with the origin read before and after it
  // when both reads agree.
  template <class Secret, class Read>
  std::optional<CompanionIssuedSecret<Secret>> issued(CompanionCredentialGrant grant, Read read);
};

// Secrets in memory, for embedding and tests. Copies of a shared pointer see
// one store.
class CompanionInMemoryCredentialStore : public CompanionCredentialStore {
 public:
  explicit CompanionInMemoryCredentialStore(std::map<CompanionCredentialKey, std::string> values = {},
                                            std::map<CompanionCredentialGrant, std::string> origins = {})
      : values_(std::move(values)), origins_(std::move(origins)) {}

  std::optional<std::string> secret(CompanionCredentialKey key) override;
  void setSecret(std::string_view value, CompanionCredentialKey key) override;
  void removeSecret(CompanionCredentialKey key) override;
  std::optional<std::string> origin(CompanionCredentialGrant grant) override;
  void setOrigin(std::string_view origin, CompanionCredentialGrant grant) override;
  void removeOrigin(CompanionCredentialGrant grant) override;

 private:
  std::mutex lock_;
  std::map<CompanionCredentialKey, std::string> values_;
  std::map<CompanionCredentialGrant, std::string> origins_;
};

}  // namespace marlowick
