/*
 * Reads minisign public keys and checks minisign signatures over data held in memory, using
 * libsodium. verify_minisign splits the signature file into lines, decodes its two base64 lines,
 * compares the key id, then verifies two signatures: one over the hash of the data, one over the
 * first signature and the trusted comment. The comment is returned once both hold. Malformed input
 * ends in an error, while a libsodium that cannot start aborts the program.
 */
#include "app/minisign.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zv {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits at LF, drops a CR before it, and removes empty lines at the end but not between others:
// "a\r\nb\n\n" gives "a" and "b". The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (sodium_init() < 0) std::abort();
  // Four characters decode to three bytes; the extra three leave room for an incomplete last
  // group. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a blank inside the text is not skipped. Because end is
  // passed, libsodium can report success after stopping early; comparing end with the end of the
  // text refuses such leftovers.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // Either the bare base64 line or a comment line followed by it; the last line is taken as the
  // key.
  if (lines.empty() || lines.size() > 2) return fail("the public key is not a minisign key");
  std::optional<std::string> raw = base64_decode(lines.back());
  // 42 bytes: the two letters "Ed", 8 bytes of key id and 32 bytes of Ed25519 public key, which
  // the two copies below take apart.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return fail("the public key is not a minisign key");
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.public_key.begin());
  return key;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_file, const MinisignKey& key) {
  if (sodium_init() < 0) std::abort();
  std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix))
    return fail("the signature is not a minisign signature");
  std::optional<std::string> signature = base64_decode(lines[1]);
  std::optional<std::string> global = base64_decode(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail("the signature is not a minisign signature");
  }
  // "ED" in capitals marks a signature over the BLAKE2b hash of the data; "Ed" marks one over the
  // data itself, which is not accepted here. The size check above allows for 2 + 8 + 64 = 74
  // bytes.
  if (!signature->starts_with("ED")) return fail("the signature is not of the prehashed kind");
  // A different key would fail the verification below as well; comparing ids first gives the more
  // telling error.
  if (std::memcmp(key.id.data(), signature->data() + 2, key.id.size()) != 0) {
    return fail("the signature was made with another key");
  }
  std::string_view ed25519 = std::string_view(*signature).substr(10);

  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes(data), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(bytes(ed25519), digest, sizeof digest, key.public_key.data()) != 0) {
    return fail("the signature does not match the data");
  }
  std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this very signature, so one taken from another signed file
  // does not pass.
  std::string signed_comment = std::string(ed25519) + std::string(trusted);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return fail("the trusted comment does not match its signature");
  }
  return std::string(trusted);
}

}  // namespace zv
