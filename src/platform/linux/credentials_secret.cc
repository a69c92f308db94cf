// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet)
// through libsecret, one item per entry with the attributes service and user.
#include <libsecret/secret.h>

#include "platform/credentials.h"
#include "platform/facility.h"

namespace zv::platform {
namespace {

// Matching ignores the schema's name, so an item that another program stored with the same service
// and user is found too.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "brevok.launcher.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of `error`, which must not be null: the message is copied out before the free
// that would leave it dangling.
std::string take_error(GError* error) {
  std::string text = error->message ? error->message : "secret service error";
  g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialRead read(const CredentialKey& key) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                                key.service.c_str(), "user", key.user.c_str(), nullptr);
    // With neither an error nor a secret, no item matched and the result keeps its default status.
    CredentialRead result;
    if (error) {
      result.status = CredentialRead::Status::Failed;
      result.error = take_error(error);
    } else if (secret) {
      result.status = CredentialRead::Status::Found;
      result.secret = secret;
    }
    // Wipes and frees libsecret's buffer, so it has to come after the copy into the result.
    if (secret) secret_password_free(secret);
    return result;
  }

  std::string write(const CredentialKey& key, const std::string& secret) override {
    GError* error = nullptr;
    // User "ann" and service "games" give "ann.games". The label is for display; lookups go by the
    // attributes, and storing the same pair again replaces the item.
    const std::string label = key.user + "." + key.service;
    secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                               nullptr, &error, "service", key.service.c_str(), "user", key.user.c_str(), nullptr);
    return error ? take_error(error) : std::string();
  }

  std::string remove(const CredentialKey& key) override {
    GError* error = nullptr;
    // Clearing an entry that doesn't exist sets no error, so it counts as success.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", key.service.c_str(), "user",
                               key.user.c_str(), nullptr);
    return error ? take_error(error) : std::string();
  }
};

}  // namespace

template <>
CredentialStore& system_facility<CredentialStore>() {
  static SecretServiceStore store;
  return store;
}

}  // namespace zv::platform
