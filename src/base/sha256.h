// SHA-256 (FIPS 180-4) through the system's cryptography: OpenSSL's EVP
// interface on Linux, BCrypt on Windows; both pick the processor's SHA
// extensions where they exist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>


namespace zv {

// A running digest. Copies are independent snapshots of the state: a caller
// that may have to feed the same bytes again keeps a copy and restores it.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  ~Sha256();

  void update(std::string_view bytes);
  void update(const void* data, std::size_t size);
  // The digest of everything fed so far, as 64 lowercase hexadecimal digits.
  // The state itself is left as it was and may be fed further.
  std::string hex() const;
  // How many bytes have been fed.
  std::uint64_t size() const { return size_; }

  struct Context;  // the cryptography library's running state

 private:
  Context* ctx_;
  std::uint64_t size_ = 0;
};

std::string sha256_hex(std::string_view bytes);

// Whether two digest texts are the same, ignoring ASCII case (a different
// length never matches).
bool same_digest(std::string_view a, std::string_view b);

}  // namespace zv
