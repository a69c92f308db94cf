/*
 * Builds minisign's key and signature texts from raw libsodium values. A signer gets its id and
 * keys either at random or from the text of a secret-key file stored without a password. The
 * public-key and signature texts are then put together from those fields, and both carry the same
 * id, which ties a signature to its key. Neither step changes the signer, so one can sign many
 * times.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "app/minisign.h"

namespace zv::testing {
namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

template <std::size_t N>
std::string_view view(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// minisign shows a key's id as the number its 8 bytes make, least significant first.
std::string id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Walks from the last byte to the first: an id of bytes 01 02 … 08 reads "0807060504030201",
  // leading zeros kept.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kDigits[*it >> 4];
    text += kDigits[*it & 15];
  }
  return text;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // Callable before any signer exists, so it starts libsodium itself; a repeated start returns 1,
  // which passes.
  if (sodium_init() < 0) std::abort();
  // The length counts a closing NUL: 3 bytes need 5 here and end as 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the closing NUL
  return out;
}

MinisignSigner::MinisignSigner(int) {}

MinisignSigner::MinisignSigner() {
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(id_.data(), id_.size());
}

std::optional<MinisignSigner> MinisignSigner::from_secret_key_file(std::string_view text) {
  // The second line: "Ed", the key derivation ("\0\0": none), "B2", its salt
  // (32 bytes) and limits (2 × 8), then the key's id and libsodium's secret key.
  const std::size_t line = text.find('\n');
  if (line == std::string_view::npos) return std::nullopt;
  std::string_view encoded = text.substr(line + 1);
  // Without a second newline, find gives npos and the rest of the text is kept.
  encoded = encoded.substr(0, encoded.find('\n'));
  const std::optional<std::string> raw = base64_decode(encoded);
  constexpr std::size_t kId = 2 + 2 + 2 + 32 + 8 + 8;
  // The id starts at byte 54, so at least 54 + 8 + 64 = 126 bytes are needed; any after them are
  // ignored. The prefix's length is given because its NULs would otherwise end it after "Ed".
  if (!raw || raw->size() < kId + 8 + 64 || !raw->starts_with(std::string_view("Ed\0\0B2", 6))) return std::nullopt;
  MinisignSigner key(0);
  std::copy_n(raw->begin() + kId, 8, key.id_.begin());
  std::copy_n(raw->begin() + kId + 8, 64, key.secret_key_.begin());
  // The file's public half comes out of the secret key, which holds it in its last 32 bytes.
  crypto_sign_ed25519_sk_to_pk(key.public_key_.data(), key.secret_key_.data());
  return key;
}

std::string MinisignSigner::public_key_file() const {
  return "untrusted comment: minisign public key " + id_text(id_) + "\n" +
         base64("Ed" + std::string(view(id_)) + std::string(view(public_key_))) + "\n";
}

std::string MinisignSigner::sign(std::string_view bytes, std::string_view trusted_comment) const {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // The 64-byte hash is signed in place of the content; the "ED" below marks this form, while the
  // key's own tag stays "Ed".
  crypto_generichash(digest, sizeof digest, bytes_of(bytes), bytes.size(), nullptr, 0);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, digest, sizeof digest, secret_key_.data());
  // The global signature covers the signature and the trusted comment.
  const std::string covered = std::string(view(signature)) + std::string(trusted_comment);
  std::array<unsigned char, crypto_sign_BYTES> global{};
  // Signed directly, without hashing first, so a changed trusted comment no longer verifies.
  crypto_sign_detached(global.data(), nullptr, bytes_of(covered), covered.size(), secret_key_.data());
  return "untrusted comment: signature from minisign secret key\n" +
         base64("ED" + std::string(view(id_)) + std::string(view(signature))) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + base64(view(global)) + "\n";
}

}  // namespace zv::testing
