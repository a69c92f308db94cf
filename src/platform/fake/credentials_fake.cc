/*
 * Keeps secrets in a map keyed by service and user, with one mutex around each operation. The
 * failure flags are checked before the map is touched, so a refused write or removal leaves the
 * earlier secret in place.
 */
#include "platform/fake/credentials_fake.h"

namespace zv::platform {

CredentialRead FakeCredentialStore::read(const CredentialKey& key) {
  std::lock_guard lock(mutex_);
  // The status starts as Missing, so an absent key needs no branch of its own.
  CredentialRead result;
  if (fail_reads) {
    result.status = CredentialRead::Status::Failed;
    result.error = "store locked";
    return result;
  }
  auto it = entries_.find({key.service, key.user});
  if (it != entries_.end()) {
    result.status = CredentialRead::Status::Found;
    result.secret = it->second;
  }
  return result;
}

std::string FakeCredentialStore::write(const CredentialKey& key, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (refuse_writes) return "write refused";
  entries_[{key.service, key.user}] = secret;
  return {};
}

std::string FakeCredentialStore::remove(const CredentialKey& key) {
  std::lock_guard lock(mutex_);
  if (refuse_removes) return "remove refused";
  // Erasing an absent key does nothing and still counts as success.
  entries_.erase({key.service, key.user});
  return {};
}

std::optional<std::string> FakeCredentialStore::stored(const CredentialKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({key.service, key.user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zv::platform
