// An in-memory credential store that can be told to refuse.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/credentials.h"

namespace zv::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  // Each flag fails one operation only; reads can fail while writes still land.
  bool fail_reads = false;
  bool refuse_writes = false;
  bool refuse_removes = false;

  CredentialRead read(const CredentialKey& key) override;
  std::string write(const CredentialKey& key, const std::string& secret) override;
  std::string remove(const CredentialKey& key) override;

  // Reads the map directly, so a test sees what is held even while `fail_reads` is set.
  std::optional<std::string> stored(const CredentialKey& key) const;

 private:
  // Mutable because the const stored() locks it too.
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace zv::platform
