/*
 * Computes CRC-16/XMODEM eight bytes at a time using compile-time lookup tables, then finishes the
 * remaining zero to seven bytes one at a time. Both loops share the register, so the result equals
 * a plain bitwise CRC over the whole span; an empty span gives 0.
 */
#include "stelor_interface_contract/crc16.h"

#include <array>
#include <cstddef>

namespace quelto::stelor_interface_contract {
namespace {

constexpr std::size_t kSlice = 8;
using Tables = std::array<std::array<std::uint16_t, 256>, kSlice>;

// tables[k][b]: the CRC of byte b followed by k zero bytes, so that the eight
// bytes of a slice are looked up independently instead of one after another.
constexpr Tables make_tables() {
  Tables tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // One step of the MSB-first shift register: when the top bit falls out, the polynomial is
      // XORed in.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < kSlice; ++k) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const std::uint16_t previous = tables[k - 1][byte];
      // Advances the row k-1 value through one more zero byte, which is the same update the tail
      // loop applies.
      tables[k][byte] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  }
  return tables;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data) {
  std::uint16_t crc = 0;
  const std::uint8_t* byte = data.data();
  std::size_t left = data.size();
  for (; left >= kSlice; left -= kSlice, byte += kSlice) {
    // The 16-bit register overlaps only the first two bytes of the slice, so only those two
    // indices are XORed with its high and low bytes.
    crc = static_cast<std::uint16_t>(kTables[7][(crc >> 8) ^ byte[0]] ^ kTables[6][(crc & 0xFF) ^ byte[1]] ^
                                     kTables[5][byte[2]] ^ kTables[4][byte[3]] ^ kTables[3][byte[4]] ^
                                     kTables[2][byte[5]] ^ kTables[1][byte[6]] ^ kTables[0][byte[7]]);
  }
  for (; left > 0; --left, ++byte) {
    // The int promotion of crc << 8 is truncated back to 16 bits by the cast, dropping the
    // shifted-out high byte.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *byte) & 0xFF]);
  }
  return crc;
}

}  // namespace quelto::stelor_interface_contract
