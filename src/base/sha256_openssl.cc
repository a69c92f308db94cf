// The running digest through OpenSSL's EVP interface.
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zv {
namespace {

EVP_MD_CTX* evp(Sha256::Context* ctx) { return reinterpret_cast<EVP_MD_CTX*>(ctx); }

// Fetched once: the implicit fetch behind EVP_sha256() takes a lock and looks
// the algorithm up again for every digest begun, and small files begin many.
const EVP_MD* sha256_method() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

Sha256::Context* new_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, sha256_method(), nullptr) != 1) throw std::bad_alloc();
  return reinterpret_cast<Sha256::Context*>(ctx);
}

}  // namespace

Sha256::Sha256() : ctx_(new_context()) {}

Sha256::Sha256(const Sha256& other) : ctx_(reinterpret_cast<Context*>(EVP_MD_CTX_new())), size_(other.size_) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(evp(ctx_), evp(other.ctx_)) != 1) throw std::bad_alloc();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && EVP_MD_CTX_copy_ex(evp(ctx_), evp(other.ctx_)) != 1) throw std::bad_alloc();
  size_ = other.size_;
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(evp(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(evp(ctx_), data, size);
  size_ += size;
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::hex() const {
  Sha256 copy(*this);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(evp(copy.ctx_), digest, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zv
