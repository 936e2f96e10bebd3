// The Linux secret store: Secret Service items (gnome-keyring, KeePassXC, ...) reached through
// libsecret on the session bus. Items are found by their attributes only; the label is cosmetic.

#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "config/credentials.hpp"

namespace kv {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
};

SecretStoreError classify(const GError* error) {
  SecretStoreError out;
  out.detail = error->message ? error->message : "unknown error";
  bool unreachable = error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
                     (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  out.kind = unreachable ? SecretStoreError::Kind::Unreachable : SecretStoreError::Kind::Failure;
  return out;
}

class SecretServiceBackend final : public SecretBackend {
 public:
  std::expected<SecretString, SecretStoreError> read(std::string_view service,
                                                     std::string_view user) override {
    std::string s(service), u(user);
    GErrorHolder err;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &err.error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (err.error) {
      if (value) secret_value_unref(value);
      return std::unexpected(classify(err.error));
    }
    if (!value) return std::unexpected(SecretStoreError{SecretStoreError::Kind::NoEntry, {}});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretString out;
    if (bytes) out.str().assign(bytes, length);
    // libsecret keeps the value in its own non-pageable memory and clears it on release.
    secret_value_unref(value);
    return out;
  }

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view user,
                                              std::string_view secret) override {
    std::string s(service), u(user);
    std::string label = u + "." + s;
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GErrorHolder err;
    gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &err.error, "service",
        s.c_str(), "user", u.c_str(), nullptr);
    secret_value_unref(value);
    if (err.error) return std::unexpected(classify(err.error));
    if (!ok) {
      return std::unexpected(
          SecretStoreError{SecretStoreError::Kind::Failure, "the secret store refused the item"});
    }
    return {};
  }
};

}  // namespace

SecretBackend& platform_secret_backend() {
  // Never destroyed: detached threads may still use it while the process exits.
  static SecretBackend* backend = new SecretServiceBackend();
  return *backend;
}

}  // namespace kv
