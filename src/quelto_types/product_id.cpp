/*
 * Maps ProductId values to their texts and classifies raw identity bytes. One switch in texts_of
 * supplies name, display text and device-ID text for each listed product, and each public lookup
 * reads one field. Any other value falls back to the Unknown texts.
 */
#include "quelto_types/product_id.h"

#include <fmt/format.h>

namespace quelto::quelto_types {
namespace {

struct ProductTexts {
  std::string_view name;
  std::string_view display;
  // A serial-number prefix for sensors, the whole device ID for the others.
  std::string_view device_id;
  // Tells device_id_string whether to append the serial number to device_id.
  bool has_serial;
};

ProductTexts texts_of(ProductId product) {
  switch (product) {
    case ProductId::Orvel: return {"Orvel", "Orvel", "ORV", true};
    case ProductId::Fenorvel: return {"Fenorvel", "Fenorvel", "FNV", true};
    case ProductId::StelorBenchtop: return {"StelorBenchtop", "Stelor Benchtop", "STL-BT", true};
    case ProductId::Stelor30: return {"Stelor30", "Stelor 30", "STL-30", true};
    case ProductId::VivadoSimulator: return {"VivadoSimulator", "Vivado Simulator", "SIM-VIVADO", false};
    case ProductId::VerilatorSimulator: return {"VerilatorSimulator", "Verilator Simulator", "SIM-VERILATOR", false};
    case ProductId::XceliumSimulator: return {"XceliumSimulator", "Xcelium Simulator", "SIM-XCELIUM", false};
    case ProductId::IsaacSim: return {"IsaacSim", "Isaac Sim", "SIM-ISAAC", false};
    case ProductId::SoftwareSimulator: return {"SoftwareSimulator", "Software Simulator", "SIM-SW", false};
    // Unknown, and any value cast into the enum outside its enumerators, leave the switch and get
    // the fallback below.
    case ProductId::Unknown: break;
  }
  return {"Unknown", "Unknown", "Unknown", false};
}

}  // namespace

// Matches the enumerators exactly: 0..4 and 250..254, so 5 or 255 gives false.
bool is_known_product_byte(std::uint8_t byte) { return byte <= 4 || (byte >= 250 && byte <= 254); }

ProductId product_id_from_byte(std::uint8_t byte) {
  // Checking the range before the cast means only listed values become enumerators.
  return is_known_product_byte(byte) ? static_cast<ProductId>(byte) : ProductId::Unknown;
}

bool is_simulator(ProductId product) {
  const auto value = static_cast<std::uint8_t>(product);
  // Tests the numeric value, so any ProductId holding 250..254 counts, whatever its origin.
  return value >= 250 && value <= 254;
}

std::string_view name(ProductId product) { return texts_of(product).name; }
std::string_view display_text(ProductId product) { return texts_of(product).display; }

std::string device_id_string(ProductId product, std::uint32_t serial_number) {
  const ProductTexts texts = texts_of(product);
  if (!texts.has_serial) return std::string(texts.device_id);
  // The serial is zero-padded to at least three digits: Stelor30 with 5 gives STL-30-005, and with
  // 1234 gives STL-30-1234.
  return fmt::format("{}-{:03}", texts.device_id, serial_number);
}

}  // namespace quelto::quelto_types
