// The credential store on Windows: one generic credential of the Credential
// Manager per entry, its target "<user>.<service>", its blob the secret as
// UTF-16 little-endian units without a final zero.
#include "platform/win/wide.h"
// wide.h brings windows.h, which wincred.h needs first.
#include <wincred.h>

#include <cstring>

#include "platform/credentials.h"
#include "platform/facility.h"

namespace zv::platform {
namespace {

// The system's limit on a blob (5 × 512 bytes); mingw-w64's wincred.h still
// names the older 512 as CRED_MAX_CREDENTIAL_BLOB_SIZE.
constexpr std::size_t kMaxBlobBytes = 5 * 512;

std::wstring target_of(const CredentialKey& key) { return wide(key.user + "." + key.service); }

class CredentialManagerStore final : public CredentialStore {
 public:
  CredentialRead read(const CredentialKey& key) override {
    CredentialRead result;
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      if (GetLastError() != ERROR_NOT_FOUND) {
        result.status = CredentialRead::Status::Failed;
        result.error = last_system_error().message();
      }
      return result;
    }
    const DWORD size = credential->CredentialBlobSize;
    std::u16string units(size / 2, u'\0');
    if (size > 0) std::memcpy(units.data(), credential->CredentialBlob, units.size() * 2);
    CredFree(credential);
    // An odd length or an unpaired surrogate is no text of ours.
    if (size % 2 != 0 || utf16_from_utf8(utf8_from_utf16(units)) != units) {
      result.status = CredentialRead::Status::Failed;
      result.error = "the stored secret is no UTF-16 text";
      return result;
    }
    result.status = CredentialRead::Status::Found;
    result.secret = utf8_from_utf16(units);
    return result;
  }

  std::string write(const CredentialKey& key, const std::string& secret) override {
    std::u16string blob = utf16_from_utf8(secret);
    if (blob.size() * 2 > kMaxBlobBytes) return "the secret is longer than the store allows";
    std::wstring target = target_of(key);
    std::wstring user = wide(key.user);
    std::wstring comment = L"Zornivel launcher";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * 2);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    if (!CredWriteW(&credential, 0)) return last_system_error().message();
    return {};
  }

  std::string remove(const CredentialKey& key) override {
    if (!CredDeleteW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
      return last_system_error().message();
    }
    return {};
  }
};

}  // namespace

template <>
CredentialStore& system_facility<CredentialStore>() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace zv::platform
