// The system's store of secrets (Windows Credential Manager, Secret Service).
#pragma once

#include <optional>
#include <string>

namespace zv::platform {

// One entry, named by its service and user.
struct CredentialKey {
  std::string service;
  std::string user;
};

struct CredentialRead {
  enum class Status { Found, Missing, Failed };
  Status status = Status::Missing;
  std::string secret;  // when Found
  std::string error;   // when Failed
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(const CredentialKey& key) = 0;
  // Empty on success, else the store's error.
  virtual std::string write(const CredentialKey& key, const std::string& secret) = 0;
  // Empty on success (also when there was no entry), else the store's error.
  virtual std::string remove(const CredentialKey& key) = 0;
};

}  // namespace zv::platform
