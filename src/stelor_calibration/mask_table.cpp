// The compiled-in masks: each unit's file is assembled into read-only data
// as it stands in src/stelor_calibration/masks/, and the assembler refuses a
// file that is not exactly one mask long.

#include <algorithm>
#include <array>
#include <cstdint>

#include "stelor_calibration/whiten_mask.h"

#ifndef QUELTO_MASK_DIR
#error "QUELTO_MASK_DIR must name the directory of the mask files"
#endif

// clang-format off
#define QUELTO_EMBED_MASK(symbol, file)                                                 \
  asm(".section .rodata\n"                                                              \
      ".balign 64\n"                                                                    \
      ".globl " #symbol "\n"                                                            \
      ".hidden " #symbol "\n"                                                           \
      ".type " #symbol ", @object\n"                                                    \
      #symbol ":\n"                                                                     \
      ".incbin \"" QUELTO_MASK_DIR "/" file "\"\n"                                      \
      ".if . - " #symbol " - 32768\n"                                                   \
      ".error \"" file " must hold exactly 32768 bytes (8 channels x 4096 weights)\"\n" \
      ".endif\n"                                                                        \
      ".size " #symbol ", 32768\n"                                                      \
      ".previous\n");                                                                   \
  extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol[quelto::stelor_calibration::kMaskBytes]
// clang-format on

QUELTO_EMBED_MASK(quelto_mask_stl_30_000, "STL-30-000.bin");
// Each invocation emits a hidden, 64-byte-aligned read-only object holding the file's bytes, then
// declares a C symbol of kMaskBytes bytes for it. A file of any other length stops the build at
// assembly time.
QUELTO_EMBED_MASK(quelto_mask_stl_30_002, "STL-30-002.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_004, "STL-30-004.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_005, "STL-30-005.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_006, "STL-30-006.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_008, "STL-30-008.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_009, "STL-30-009.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_010, "STL-30-010.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_011, "STL-30-011.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_012, "STL-30-012.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_013, "STL-30-013.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_014, "STL-30-014.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_015, "STL-30-015.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_018, "STL-30-018.bin");
QUELTO_EMBED_MASK(quelto_mask_stl_30_019, "STL-30-019.bin");

namespace quelto::stelor_calibration {
namespace {

// Pairs a device ID with the start of its embedded 32768-byte mask. Several entries may point at
// the same bytes.
struct MaskEntry {
  std::string_view device_id;
  const std::uint8_t* bytes;
};

// No masks exist for units 001, 003 and 007; 016 and 017 were calibrated
// with the optics of 015 and 014.
constexpr std::array<MaskEntry, 17> kMaskTable{{
    {"STL-30-000", quelto_mask_stl_30_000},
    {"STL-30-002", quelto_mask_stl_30_002},
    {"STL-30-004", quelto_mask_stl_30_004},
    {"STL-30-005", quelto_mask_stl_30_005},
    {"STL-30-006", quelto_mask_stl_30_006},
    {"STL-30-008", quelto_mask_stl_30_008},
    {"STL-30-009", quelto_mask_stl_30_009},
    {"STL-30-010", quelto_mask_stl_30_010},
    {"STL-30-011", quelto_mask_stl_30_011},
    {"STL-30-012", quelto_mask_stl_30_012},
    {"STL-30-013", quelto_mask_stl_30_013},
    {"STL-30-014", quelto_mask_stl_30_014},
    {"STL-30-015", quelto_mask_stl_30_015},
    {"STL-30-016", quelto_mask_stl_30_015},
    {"STL-30-017", quelto_mask_stl_30_014},
    {"STL-30-018", quelto_mask_stl_30_018},
    {"STL-30-019", quelto_mask_stl_30_019},
}};

// The device IDs taken from kMaskTable at compile time, in table order, so
// embedded_mask_device_ids can return a span over static storage. The array length follows the
// table's, so adding an entry keeps the two aligned.
constexpr std::array<std::string_view, kMaskTable.size()> kDeviceIds = [] {
  std::array<std::string_view, kMaskTable.size()> ids{};
  std::ranges::transform(kMaskTable, ids.begin(), &MaskEntry::device_id);
  return ids;
}();

}  // namespace

// A linear search over the table by exact string match, so a prefix, a different case or a
// trailing character finds nothing. Aliased units get views of the same bytes.
std::optional<WhitenMask> whiten_mask(std::string_view device_id) {
  const auto* entry = std::ranges::find(kMaskTable, device_id, &MaskEntry::device_id);
  if (entry == kMaskTable.end()) return std::nullopt;
  // The raw pointer becomes a fixed-extent span of kMaskBytes; the assembler's size check is what
  // guarantees that many bytes exist behind it.
  return WhitenMask(MaskBytes(entry->bytes, kMaskBytes));
}

// A view into a static array, valid for the life of the program.
std::span<const std::string_view> embedded_mask_device_ids() { return kDeviceIds; }

}  // namespace quelto::stelor_calibration
