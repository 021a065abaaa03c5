#pragma once

#include <string>

#include "companion/CompanionCredentialStore.h"

namespace marlowick {

// The system's secret store: on Linux the Secret Service (GNOME Keyring,
// KWallet...) over D-Bus, one item per key and one per origin, found by the
// attributes "service" and "account". Without a reachable Secret Service every
// operation fails and says so; there is no fallback to a file.
class CompanionKeychainCredentialStore : public CompanionCredentialStore {
 public:
  static constexpr std::string_view defaultService = "com.orvendale.marlowick.companion";

  explicit CompanionKeychainCredentialStore(std::string service = std::string(defaultService))
      : service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  std::optional<std::string> secret(CompanionCredentialKey key) override;
  void setSecret(std::string_view value, CompanionCredentialKey key) override;
  void removeSecret(CompanionCredentialKey key) override;
  std::optional<std::string> origin(CompanionCredentialGrant grant) override;
  void setOrigin(std::string_view origin, CompanionCredentialGrant grant) override;
  void removeOrigin(CompanionCredentialGrant grant) override;

 private:
  std::optional<std::string> lookup(std::string_view account);
  void store(std::string_view value, std::string_view account);
  void clear(std::string_view account);

  std::string service_;
};

}  // namespace marlowick
