#pragma once
// ProductId: the device identity a heartbeat reports. Unlisted bytes read as
// Unknown so that no part of the pipeline fails on a new identifier.

#include <cstdint>
#include <string>
#include <string_view>

namespace quelto::quelto_types {

enum class ProductId : std::uint8_t {
  Unknown = 0,
  Orvel = 1,
  Fenorvel = 2,
  StelorBenchtop = 3,
  Stelor30 = 4,
  VivadoSimulator = 250,
  VerilatorSimulator = 251,
  XceliumSimulator = 252,
  IsaacSim = 253,
  SoftwareSimulator = 254,
};

// True for the bytes the table lists (0..4 and 250..254).
bool is_known_product_byte(std::uint8_t byte);
// Unknown for every unlisted byte.
ProductId product_id_from_byte(std::uint8_t byte);
// The FPGA/RTL simulators, Isaac Sim and the software simulator (250..254).
bool is_simulator(ProductId product);

// "Stelor30".
std::string_view name(ProductId product);
// "Stelor 30".
std::string_view display_text(ProductId product);
// "STL-30-005" for a real sensor, the fixed text for simulators and Unknown.
std::string device_id_string(ProductId product, std::uint32_t serial_number);

}  // namespace quelto::quelto_types
