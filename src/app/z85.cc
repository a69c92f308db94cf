/*
 * Reads each four bytes as one big-endian number and writes it as five digits in base 85.
 */
#include "app/z85.h"

#include <cstdint>

namespace zv {

std::optional<std::string> z85_encode(std::string_view bytes) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t j = 0; j < 4; ++j) value = value * 256 + static_cast<unsigned char>(bytes[i + j]);
    char group[5];
    // Division yields the lowest digit first, so the group fills from its end. Five digits are
    // enough, as 85^5 exceeds 2^32.
    for (int j = 4; j >= 0; --j) {
      group[j] = kDigits[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace zv
