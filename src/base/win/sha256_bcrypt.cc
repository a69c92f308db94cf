// The running digest through the system's cryptography (BCrypt, Windows).
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "base/sha256.h"

namespace zv {

// Each Sha256 owns one Context and the hash handle in it; the destructor releases both.
struct Sha256::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

BCRYPT_ALG_HANDLE sha256_algorithm() {
  // Opened at the first use and shared by all digests. Initialisation of a local static is
  // thread-safe, and when it throws, the next call tries again.
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      throw std::bad_alloc();
    }
    return handle;
  }();
  return algorithm;
}

// The duplicate carries everything hashed so far; afterwards the two handles advance
// independently.
BCRYPT_HASH_HANDLE copy_of(BCRYPT_HASH_HANDLE hash) {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!BCRYPT_SUCCESS(BCryptDuplicateHash(hash, &copy, nullptr, 0, 0))) throw std::bad_alloc();
  return copy;
}

}  // namespace

Sha256::Sha256() : ctx_(new Context) {
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_algorithm(), &ctx_->hash, nullptr, 0, nullptr, 0, 0))) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here.
    delete ctx_;
    throw std::bad_alloc();
  }
}

Sha256::Sha256(const Sha256& other) : ctx_(new Context{copy_of(other.ctx_->hash)}), size_(other.size_) {}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    // Duplicated before the old handle is destroyed: if copy_of throws, this object still has its
    // own digest.
    BCRYPT_HASH_HANDLE copy = copy_of(other.ctx_->hash);
    BCryptDestroyHash(ctx_->hash);
    ctx_->hash = copy;
    size_ = other.size_;
  }
  return *this;
}

Sha256::~Sha256() {
  BCryptDestroyHash(ctx_->hash);
  delete ctx_;
}

void Sha256::update(const void* data, std::size_t size) {
  // BCrypt takes at most 4 GiB - 1 per call.
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_ += size;
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(ctx_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::hex() const {
  // A finished BCrypt hash takes no more data, so a copy is finished and this object can still be
  // updated.
  Sha256 copy(*this);
  unsigned char digest[32];
  BCryptFinishHash(copy.ctx_->hash, digest, sizeof digest, 0);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char byte : digest) {
    // High half first: the byte 0xA7 becomes "a7", and 32 bytes become 64 characters.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

}  // namespace zv
