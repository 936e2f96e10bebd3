// The Linux secret store: Secret Service items (gnome-keyring, KeePassXC, ...) reached through
// libsecret on the session bus. Items are found by their attributes only; the label is cosmetic.

// The path-level search is marked unstable by libsecret; it is the one way to learn that an item
// is locked without building item objects.
#define SECRET_API_SUBJECT_TO_CHANGE 1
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

// Whether an item with these attributes sits in a locked collection. Only object paths are
// asked for: nothing is unlocked or read (and no item objects are built).
bool exists_locked(const std::string& service, const std::string& user) {
  GErrorHolder err;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
  if (secrets == nullptr) return false;
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const bool searched = attributes != nullptr &&
                        secret_service_search_for_dbus_paths_sync(
                            secrets, schema(), attributes, nullptr, &unlocked, &locked, &err.error);
  const bool any_locked = searched && locked != nullptr && locked[0] != nullptr;
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (attributes != nullptr) g_hash_table_unref(attributes);
  g_object_unref(secrets);
  return any_locked;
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
    if (!value) {
      // The lookup also comes back empty, without an error, for an item it could not unlock;
      // a locked store must not read as a missing login.
      if (exists_locked(s, u)) {
        return std::unexpected(SecretStoreError{SecretStoreError::Kind::Unreachable,
                                                "the entry is in a locked collection"});
      }
      return std::unexpected(SecretStoreError{SecretStoreError::Kind::NoEntry, {}});
    }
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
