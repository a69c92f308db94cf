// Voice banks and patches made up for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/patch.h"

namespace zv::testing {

// Overwrites four bytes, lowest first, and does not grow the string, so it must already reach at +
// 4. 0x01020304 is stored as 04 03 02 01.
inline void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
inline std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and spoil the higher
  // bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Line {
  std::uint32_t id;
  std::string wave;
  std::string anim;
};

// A voice bank: "CPSW", six opaque bytes, a one- or two-byte count, the index
// (words 1, 3, 5, 7, 9 filled with markers that must survive), then the blocks.
inline std::string make_bank(const std::vector<Line>& lines) {
  std::string bank = "CPSW";
  bank += std::string("\x01\x02\x03\x04\x05\x06", 6);
  const std::size_t count = lines.size();
  if (count < 0x40) {
    bank.push_back(static_cast<char>(count));
  } else {
    // The first byte holds the low six bits under the 0x40 flag, the second the rest: 200 becomes
    // 0x48 and 3, as 8 + 3 * 64 = 200. Two bytes reach up to 16383.
    bank.push_back(static_cast<char>(0x40 | (count & 0x3F)));
    bank.push_back(static_cast<char>(count >> 6));
  }
  const std::size_t index_at = bank.size();
  bank.resize(index_at + 40 * count);
  std::string data;
  // Taken after the index has its full size, so block offsets count from the bank's start: with
  // one line, 10 + 1 + 40 puts its wave at 51.
  const std::size_t data_at = bank.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = index_at + 40 * i;
    put32(bank, record, lines[i].id ^ kLineIdMask);
    for (int odd = 1; odd < 10; odd += 2) put32(bank, record + 4 * odd, 0xA0000000u + 16 * i + odd);
    put32(bank, record + 8, static_cast<std::uint32_t>(data_at + data.size()));
    put32(bank, record + 16, static_cast<std::uint32_t>(lines[i].wave.size()));
    data += lines[i].wave;
    put32(bank, record + 24, static_cast<std::uint32_t>(data_at + data.size()));
    put32(bank, record + 32, static_cast<std::uint32_t>(lines[i].anim.size()));
    data += lines[i].anim;
  }
  bank += data;
  if (bank.size() < 64) bank.resize(64, '\0');
  return bank;
}

inline std::string make_patch(const std::string& header, const std::string& data) {
  std::string patch(kPatchMagic);
  // Makes room for the header's length at bytes 8 to 11; the header itself starts at 12.
  patch.resize(12);
  put32(patch, 8, static_cast<std::uint32_t>(header.size()));
  return patch + header + data;
}

}  // namespace zv::testing
