#pragma once
// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final
// XOR), the trailer of every packet exchanged with the sensor.

#include <cstdint>
#include <span>

namespace quelto::stelor_interface_contract {

std::uint16_t crc16_xmodem(std::span<const std::uint8_t> data);

}  // namespace quelto::stelor_interface_contract
