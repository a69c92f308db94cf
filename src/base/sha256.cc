#include "base/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/os_error.h"
#include "platform/file.h"

namespace zv {
namespace {

EVP_MD_CTX* new_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Sha256::Sha256() : ctx_(new_context()) {}

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()), size_(other.size_) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) throw std::bad_alloc();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) throw std::bad_alloc();
  size_ = other.size_;
  return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(ctx_, data, size);
  size_ += size;
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

std::string Sha256::hex() const {
  Sha256 copy(*this);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy.ctx_, digest, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 state;
  state.update(bytes);
  return state.hex();
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

Result<std::string> sha256_file(const std::filesystem::path& path, const std::function<void(std::size_t)>& on_chunk) {
  platform::File file;
  if (auto ec = file.open_read(path)) return fail(os_error_text(ec));
  // One buffer per thread: state queries hash thousands of small files in a row.
  thread_local std::vector<char> buffer(1 << 20);
  Sha256 state;
  for (;;) {
    std::size_t got = 0;
    if (auto ec = file.read_some(buffer.data(), buffer.size(), got)) return fail(os_error_text(ec));
    if (got == 0) break;
    state.update(buffer.data(), got);
    if (on_chunk) on_chunk(got);
  }
  return state.hex();
}

}  // namespace zv
