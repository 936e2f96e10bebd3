// The portable part of the credential store: entry names, the user-facing texts, the size limit
// and wiping. The platform backend only moves bytes.

#include "config/credentials.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace kv {
namespace {

// The store keeps at most 2560 bytes of UTF-16 per secret.
constexpr std::size_t kMaxUtf16Units = 1280;

// Counts the UTF-16 units the UTF-8 text would take: a four-byte sequence needs a surrogate pair,
// and any other sequence needs one unit. A byte whose length comes back as 0 counts as one unit
// and is stepped over, so the loop always advances. For example, "a" followed by a three-byte and
// a four-byte character is 8 bytes and 1+1+2 = 4 units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) n = 1;
    units += n == 4 ? 2 : 1;  // characters beyond the BMP take a surrogate pair
    i += n;
  }
  return units;
}

// NoEntry has a fixed text, and the other kinds append the store's detail. Failure breaks out to
// the shared return, which also catches any kind value not listed.
std::string store_error_text(const SecretStoreError& error) {
  switch (error.kind) {
    case SecretStoreError::Kind::NoEntry:
      return "No matching entry found in secure storage";
    case SecretStoreError::Kind::Unreachable:
      return fmt::format("Couldn't access platform secure storage: {}", error.detail);
    case SecretStoreError::Kind::Failure:
      break;
  }
  return fmt::format("Platform secure storage failure: {}", error.detail);
}

}  // namespace

std::expected<SecretString, std::string> CredentialEntry::get_password() const {
  auto bytes = backend_->read(service_, user_);
  // A store error becomes its user-facing text, and bytes that are not UTF-8 are refused, so a
  // success is always text.
  if (!bytes) return std::unexpected(store_error_text(bytes.error()));
  if (!utf8_valid(bytes->str())) return std::unexpected("Data is not UTF-8 encoded");
  return std::move(*bytes);
}

std::expected<void, std::string> CredentialEntry::set_password(std::string_view secret) const {
  // The limit is checked before the encoding, so an overlong text that is also not UTF-8 reports
  // the limit. The message gives the limit in bytes (1280 × 2 = 2560), and the store is written
  // only after both checks pass.
  if (utf16_units(secret) > kMaxUtf16Units) {
    return std::unexpected(fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                                       "password encoded as UTF-16", kMaxUtf16Units * 2));
  }
  // Stored bytes must read back as text.
  if (!utf8_valid(secret)) return std::unexpected("Data is not UTF-8 encoded");
  auto written = backend_->write(service_, user_, secret);
  if (!written) return std::unexpected(store_error_text(written.error()));
  return {};
}

std::expected<CredentialEntry, std::string> credential_entry(std::string_view service,
                                                             std::string_view user) {
  // This path always returns an entry, bound to the process-wide platform backend.
  return CredentialEntry(platform_secret_backend(), std::string(service), std::string(user));
}

Result<Credentials> load_credentials(SecretBackend& backend) {
  CredentialEntry user_entry(backend, std::string(kCredentialService), "username");
  auto username = user_entry.get_password();
  // A failed username read returns before the password entry is read, so a store holding only a
  // password still fails here.
  if (!username) {
    return std::unexpected(CoreError::Config(
        fmt::format("Failed to load username from keyring: {}", username.error())));
  }
  CredentialEntry password_entry(backend, std::string(kCredentialService), "password");
  auto password = password_entry.get_password();
  if (!password) {
    return std::unexpected(CoreError::Config(
        fmt::format("Failed to load password from keyring: {}", password.error())));
  }
  // Moving the results leaves the local SecretStrings wiped.
  return Credentials{std::move(*username), std::move(*password)};
}

Result<Credentials> load_credentials() { return load_credentials(platform_secret_backend()); }

Result<void> save_credentials(SecretBackend& backend, std::string_view username,
                              std::string_view password) {
  CredentialEntry user_entry(backend, std::string(kCredentialService), "username");
  // A username refused by the length or UTF-8 check stops before the password is written.
  if (auto saved = user_entry.set_password(username); !saved) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to save username to keyring: {}", saved.error())));
  }
  CredentialEntry password_entry(backend, std::string(kCredentialService), "password");
  if (auto saved = password_entry.set_password(password); !saved) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to save password to keyring: {}", saved.error())));
  }
  return {};
}

Result<void> save_credentials(std::string_view username, std::string_view password) {
  return save_credentials(platform_secret_backend(), username, password);
}

}  // namespace kv
