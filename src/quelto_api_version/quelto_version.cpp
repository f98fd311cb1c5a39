/*
 * Converts QueltoVersion to its text and to and from the packed word, masking fields so that every
 * input maps into range.
 */
#include "quelto_api_version/quelto_version.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace quelto::quelto_api_version {
namespace {

constexpr std::array<std::string_view, 8> kSuffixes = {"",    "-dev", "-alpha",      "-beta",
                                                       "-rc", "",     "-deprecated", "-legacy"};
constexpr std::uint8_t kMaxCode = 4;

}  // namespace

std::string QueltoVersion::text() const {
  // Masking with 0x07 keeps the index inside the eight-entry table; suffix kinds 0 and 5 both add
  // nothing, so kQueltoApiVersion prints "1.0.1".
  return fmt::format("{}.{}.{}{}", major, minor, patch, kSuffixes[suffix_kind & 0x07]);
}

std::uint32_t QueltoVersion::packed() const {
  return static_cast<std::uint32_t>(major) << 24 | static_cast<std::uint32_t>(minor) << 16 |
         static_cast<std::uint32_t>(patch) << 8 | static_cast<std::uint32_t>(suffix_kind & 0x07) << 4 |
         static_cast<std::uint32_t>(code & 0x0F);
}

QueltoVersion QueltoVersion::unpack(std::uint32_t packed) {
  // Example: 0x01000152 has low byte 0x52, giving code 2 and suffix kind 5, with major 1, minor 0
  // and patch 1 from the upper bytes.
  const auto low = static_cast<std::uint8_t>(packed & 0xFF);
  const auto code = static_cast<std::uint8_t>(low & 0x0F);
  return {code > kMaxCode ? std::uint8_t{0} : code,
          (low & 0x80) != 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(low >> 4),
          static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
          static_cast<std::uint8_t>(packed >> 8)};
}

}  // namespace quelto::quelto_api_version
