/*
 * Holds the byte-level vocabulary of .qlto files: which payload formats this build knows, which
 * content profile each implies, display names for kinds and profiles, and the encoders for the
 * file prefix and the entry header.
 */
#include "recording_utils/log_records.h"

#include <fmt/format.h>

#include <cstring>

namespace quelto::recording_utils {
namespace {

// Four signature bytes with no terminator, always copied and compared by fixed length.
constexpr char kMagic[4] = {'Q', 'L', 'T', 'O'};

}  // namespace

bool is_known_payload_format(std::uint16_t format) {
  switch (format) {
    case payload_format::kNone:
    case payload_format::kPointFrame:
    case payload_format::kStatelessPointFrame:
    case payload_format::kUnassembledPoints:
    case payload_format::kPeaks:
    // kNone counts as known although no profile below maps from it.
    case payload_format::kSensorState: return true;
    default: return false;
  }
}

ContentProfile profile_of_format(std::uint16_t format) {
  switch (format) {
    case payload_format::kPointFrame: return ContentProfile::Frames;
    case payload_format::kStatelessPointFrame: return ContentProfile::StatelessFrames;
    case payload_format::kSensorState: return ContentProfile::SensorState;
    // Known formats without a profile of their own, and all unknown ones, map to Unspecified.
    default: return ContentProfile::Unspecified;
  }
}

std::string_view name(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Unknown: return "Unknown";
    case PayloadKind::PointFrame: return "PointFrame";
    case PayloadKind::StatelessPointFrame: return "StatelessPointFrame";
    case PayloadKind::UnassembledPoints: return "UnassembledPoints";
    case PayloadKind::Peaks: return "Peaks";
    case PayloadKind::SensorState: return "SensorState";
  }
  // Reached only for a byte outside the enumerators.
  return "Unknown";
}

std::string profile_name(std::uint8_t profile) {
  static constexpr std::string_view kNames[] = {"Unspecified",       "Frames", "StatelessFrames",
                                                "UnassembledPoints", "Peaks",  "SensorState"};
  // The profile byte indexes the table directly; 6 and above print as, for example, "Unknown(9)".
  if (profile < std::size(kNames)) return std::string(kNames[profile]);
  return fmt::format("Unknown({})", profile);
}

std::string unknown_format_text(std::uint16_t format) {
  // The high byte holds the kind; when it is a known kind, only the version in the low byte is
  // unsupported. {:#06x} prints 0x plus four hex digits, such as 0x0a03.
  const unsigned kind = format >> 8;
  const std::string description =
      kind <= static_cast<unsigned>(PayloadKind::SensorState)
          ? fmt::format("kind {}, unsupported version", name(static_cast<PayloadKind>(kind)))
          : std::string("unknown kind");
  return fmt::format("{:#06x} ({})", format, description);
}

DataLogPrefix DataLogPrefix::current() {
  DataLogPrefix prefix;
  std::memcpy(prefix.bytes.data(), kMagic, sizeof kMagic);
  // The header size follows the 4-byte magic as a u32, which makes the prefix 8 bytes.
  prefix.set<std::uint32_t>(4, kFileHeaderSize);
  return prefix;
}

bool DataLogPrefix::has_magic() const { return std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0; }

std::string DataLogPrefix::debug_text() const {
  return fmt::format("DataLogPrefix {{ magic: {:?}, file_header_size: {} }}",
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), 4), file_header_size());
}

// The fields sit at offsets 0, 8, 12, 16 and 20, each as wide as its parameter's type, so the
// format takes the last 2 bytes.
PayloadHeader::PayloadHeader(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
                             std::uint32_t entry_index, std::uint32_t data_size, std::uint16_t payload_format) {
  set(0, timestamp_seconds);
  set(8, timestamp_nanoseconds);
  set(12, entry_index);
  set(16, data_size);
  set(20, payload_format);
}

}  // namespace quelto::recording_utils
