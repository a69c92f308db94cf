// Verification of minisign signatures with libsodium: the prehashed form
// ("ED": Ed25519 over the BLAKE2b-512 of the data) and the global signature
// that binds the trusted comment to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> public_key{};
};

// A public-key file (an untrusted comment line, then the key line) or the
// key line alone.
Result<MinisignKey> read_minisign_key(std::string_view text);

// Verifies the data against a signature file (four lines: untrusted comment,
// signature, trusted comment, global signature). Answers the trusted comment.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_file, const MinisignKey& key);

// Standard Base64 with padding; nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zv
