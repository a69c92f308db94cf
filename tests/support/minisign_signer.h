// Key pairs and signatures in the form Debian's minisign program writes them
// (its default, prehashed form), made in the test program with libsodium, so
// the update tests run where that program cannot be started (under Wine).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zv::testing {

class MinisignSigner {
 public:
  // A fresh key pair.
  MinisignSigner();
  // The key of a secret-key file the program wrote without a password (-W).
  static std::optional<MinisignSigner> from_secret_key_file(std::string_view text);

  // The public-key file, as `minisign -G` writes it.
  std::string public_key_file() const;
  // The signature file of `bytes`, as `minisign -S -t <trusted comment>` writes it.
  std::string sign(std::string_view bytes, std::string_view trusted_comment) const;

 private:
  MinisignSigner(int);  // keys still to be filled in

  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};  // libsodium's form: the seed, then the public key
};

// Standard Base64, with padding.
std::string base64(std::string_view bytes);

}  // namespace zv::testing
