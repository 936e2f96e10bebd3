#pragma once
// The DXtrade login, kept in the operating system's secret store rather than the settings file.
// Two entries of the service "kvtrader": user "username" (the login name) and user "password".
// On Linux they are Secret Service items with the attributes service="kvtrader" and
// user="username" / user="password" (labels "username.kvtrader" / "password.kvtrader"), holding the
// text as UTF-8 bytes; `secret-tool lookup service kvtrader user username` finds them.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/secret_wipe.hpp"
#include "model/error.hpp"

namespace kv {

inline constexpr std::string_view kCredentialService = "kvtrader";

// How a secret store failed; the portable layer turns it into the user-facing text.
struct SecretStoreError {
  enum class Kind {
    NoEntry,      // nothing stored under that service and user
    Unreachable,  // no store available to this session (no bus, no daemon, locked)
    Failure,      // any other failure of the store
  };
  Kind kind = Kind::Failure;
  std::string detail;  // the store's own description (never holds the secret)
};

// Reads or writes the bytes of one entry, found by service and user name.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual std::expected<SecretString, SecretStoreError> read(std::string_view service,
                                                             std::string_view user) = 0;
  // Creates the entry or replaces an existing one.
  virtual std::expected<void, SecretStoreError> write(std::string_view service,
                                                      std::string_view user,
                                                      std::string_view secret) = 0;
};

// The platform's store (Secret Service over the D-Bus session bus). Lives for the whole process.
SecretBackend& platform_secret_backend();

// One entry of the store. Creating it touches nothing; each call is a single store call.
class CredentialEntry {
 public:
  CredentialEntry(SecretBackend& backend, std::string service, std::string user)
      : backend_(&backend), service_(std::move(service)), user_(std::move(user)) {}

  // The stored text, or the store's error text ("No matching entry found in secure storage", ...).
  std::expected<SecretString, std::string> get_password() const;
  // Refuses texts over the platform limit before the store is touched.
  std::expected<void, std::string> set_password(std::string_view secret) const;

 private:
  SecretBackend* backend_;
  std::string service_;
  std::string user_;
};

std::expected<CredentialEntry, std::string> credential_entry(std::string_view service,
                                                             std::string_view user);

struct Credentials {
  SecretString username;
  SecretString password;
};

// Reads the login name, then the password; the first failure is reported.
Result<Credentials> load_credentials();
Result<Credentials> load_credentials(SecretBackend& backend);

// Writes the login name, then the password; a failure on the password leaves the new login name.
Result<void> save_credentials(std::string_view username, std::string_view password);
Result<void> save_credentials(SecretBackend& backend, std::string_view username,
                              std::string_view password);

}  // namespace kv
