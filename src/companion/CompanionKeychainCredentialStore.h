#pragma once

#include <string>

#include "companion/CompanionCredentialStore.h"

namespace marlowick {

// The system's secret store: on Linux the Secret Service (GNOME Keyring,
// KWallet...) over D-Bus, one item per key, found by the attributes
// "service" and "account". Without a reachable Secret Service every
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

 private:
  std::string service_;
};

}  // namespace marlowick
