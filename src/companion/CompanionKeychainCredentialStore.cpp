/*
 * Keeps credential secrets and grant origins in the Secret Service through libsecret's synchronous
 * password calls. Each public method turns its key or grant into an account name with toString and
 * passes it to lookup, store or clear. Those match items by the service_ and account attributes of
 * one shared schema. Any GError goes to fail, which frees it and throws a CompanionCredentialError
 * naming the operation, with a distinct reason when the bus or service cannot be reached.
 */
#include "companion/CompanionKeychainCredentialStore.h"

#include <libsecret/secret.h>

namespace marlowick {

namespace {

// Items are matched by their two attributes alone, whichever program stored
// them.
const SecretSchema* schema() {
  // Built once, on first call, by function-local static initialisation; the value-initialised
  // attribute slots after the two filled ones end libsecret's attribute list.
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = "com.orvendale.marlowick.companion";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

// No session bus, or no service on it that offers secrets.
bool isUnreachable(const GError* error) {
  // Every GIO-domain error counts as unreachable, and so do the listed D-Bus codes; errors of any
  // other domain are reported with their own message.
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// Owns a GError and turns it into the credential error of `operation`.
[[noreturn]] void fail(GError* error, const char* operation) {
  // A code of -1 marks a failure that came with no GError, as when store gets false without one.
  std::int32_t code = error ? error->code : -1;
  std::string reason;
  if (!error) {
    reason = "the Secret Service gave no reason";
  } else if (isUnreachable(error)) {
    reason = std::string("no Secret Service is available (") + error->message + ")";
  } else {
    reason = error->message;
  }
  // Freed only after its message has been copied into reason and before the throw, so the GError
  // is released on every path.
  if (error) g_error_free(error);
  throw CompanionCredentialError::keychain(code, operation, reason);
}

}  // namespace

std::optional<std::string> CompanionKeychainCredentialStore::secret(CompanionCredentialKey key) {
  return lookup(toString(key));
}

void CompanionKeychainCredentialStore::setSecret(std::string_view value, CompanionCredentialKey key) {
  store(value, toString(key));
}

void CompanionKeychainCredentialStore::removeSecret(CompanionCredentialKey key) { clear(toString(key)); }

std::optional<std::string> CompanionKeychainCredentialStore::origin(CompanionCredentialGrant grant) {
  return lookup(toString(grant));
}

void CompanionKeychainCredentialStore::setOrigin(std::string_view origin, CompanionCredentialGrant grant) {
  store(origin, toString(grant));
}

void CompanionKeychainCredentialStore::removeOrigin(CompanionCredentialGrant grant) { clear(toString(grant)); }

std::optional<std::string> CompanionKeychainCredentialStore::lookup(std::string_view account) {
  std::string name(account);
  GError* error = nullptr;
  // The first null is the cancellable and the last one ends the attribute pairs; when no item
  // matches, the call returns null and leaves error unset.
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                             name.c_str(), nullptr);
  if (error) fail(error, "read");
  if (!value) return std::nullopt;
  std::string result(value);
  secret_password_free(value);  // wipes the copy GLib held
  // A stored value that is not valid UTF-8 is reported as absent, not as an error.
  if (!g_utf8_validate(result.data(), static_cast<gssize>(result.size()), nullptr)) return std::nullopt;
  return result;
}

void CompanionKeychainCredentialStore::store(std::string_view value, std::string_view account) {
  std::string text(value);
  std::string name(account);
  // The label is what a keyring viewer shows; matching ignores it.
  std::string label = "Marlowick companion " + name;
  GError* error = nullptr;
  // Replaces an item with the same attributes, or adds one.
  gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
                                 "service", service_.c_str(), "account", name.c_str(), nullptr);
  // A false result with no GError still fails, reaching fail with null and code -1.
  if (error || !stored) fail(error, "add");
}

void CompanionKeychainCredentialStore::clear(std::string_view account) {
  std::string name(account);
  GError* error = nullptr;
  // False without an error when there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(), nullptr);
  // Only a GError fails; the boolean result is ignored, so clearing an item that is not there
  // succeeds.
  if (error) fail(error, "delete");
}

}  // namespace marlowick
