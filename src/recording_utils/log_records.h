#pragma once
// The byte layout of .qlto log files:
//   DataLogPrefix   8 bytes   "QLTO", file_header_size (32 as written)
//   DataLogHeader   32 bytes  framing version, content profile, creation time,
//                             writer's API version, entry-header size, entries
//   entries         each a 24-byte PayloadHeader and a payload padded to 4
// The payload format of an entry is its PayloadKind (high byte) and that
// kind's encoding version (low byte). Files written before version 1.0.0
// have a 28-byte LegacyDataLogHeader and 26-byte entry headers; they are
// recognised only to be refused. Plain values.

#include <cstdint>
#include <string>
#include <string_view>

#include "stelor_interface_contract/byte_image.h"

namespace quelto::recording_utils {

using stelor_interface_contract::ByteImage;

inline constexpr std::uint32_t kFileHeaderSize = 32;
inline constexpr std::uint32_t kLegacyFileHeaderSize = 28;
inline constexpr std::uint32_t kMaxFileHeaderSize = 4096;
inline constexpr std::uint16_t kFramingVersion = 1;
inline constexpr std::uint32_t kPayloadHeaderSize = 24;
inline constexpr std::uint32_t kPayloadAlignment = 4;
inline constexpr std::uint32_t kMaxEntryPayload = 64 * 1024 * 1024;
// Prefix and header as this library writes them.
inline constexpr std::uint64_t kFileStartSize = 8 + kFileHeaderSize;

enum class PayloadKind : std::uint8_t {
  Unknown = 0,
  PointFrame = 1,
  StatelessPointFrame = 2,
  UnassembledPoints = 3,
  Peaks = 4,
  SensorState = 5,
};

// What a whole file holds.
enum class ContentProfile : std::uint8_t {
  Unspecified = 0,
  Frames = 1,
  StatelessFrames = 2,
  UnassembledPoints = 3,
  Peaks = 4,
  SensorState = 5,
};

namespace payload_format {
inline constexpr std::uint16_t kNone = 0x0000;
inline constexpr std::uint16_t kPointFrame = 0x0101;
inline constexpr std::uint16_t kStatelessPointFrame = 0x0201;
inline constexpr std::uint16_t kUnassembledPoints = 0x0301;
inline constexpr std::uint16_t kPeaks = 0x0401;
inline constexpr std::uint16_t kSensorState = 0x0501;
}  // namespace payload_format

// One of the six formats this library knows.
bool is_known_payload_format(std::uint16_t format);
// The profile a file of only this format has: Frames, StatelessFrames,
// SensorState, or Unspecified for the others.
ContentProfile profile_of_format(std::uint16_t format);
// How a reader describes a format it does not know: "0x0102 (kind
// PointFrame, unsupported version)", "0x0701 (unknown kind)".
std::string unknown_format_text(std::uint16_t format);

std::string_view name(PayloadKind kind);
// "Peaks"; "Unknown(9)" for a byte that is no profile.
std::string profile_name(std::uint8_t profile);

struct DataLogPrefix : ByteImage<8> {
  static DataLogPrefix current();
  bool has_magic() const;
  std::uint32_t file_header_size() const { return get<std::uint32_t>(4); }
  // "DataLogPrefix { magic: \"QLTO\", file_header_size: 32 }".
  std::string debug_text() const;
};

struct DataLogHeader : ByteImage<32> {
  std::uint16_t header_version() const { return get<std::uint16_t>(0); }
  std::uint8_t content_profile() const { return bytes[2]; }
  std::uint64_t created_seconds() const { return get<std::uint64_t>(4); }
  std::uint32_t created_nanoseconds() const { return get<std::uint32_t>(12); }
  std::uint32_t api_version() const { return get<std::uint32_t>(16); }
  std::uint32_t payload_header_size() const { return get<std::uint32_t>(20); }
  std::uint64_t total_entries() const { return get<std::uint64_t>(24); }

  void set_content_profile(ContentProfile profile) { bytes[2] = static_cast<std::uint8_t>(profile); }
  void set_total_entries(std::uint64_t entries) { set(24, entries); }
};

struct PayloadHeader : ByteImage<24> {
  PayloadHeader() = default;
  PayloadHeader(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds, std::uint32_t entry_index,
                std::uint32_t data_size, std::uint16_t payload_format);

  std::uint64_t timestamp_seconds() const { return get<std::uint64_t>(0); }
  std::uint32_t timestamp_nanoseconds() const { return get<std::uint32_t>(8); }
  std::uint32_t entry_index() const { return get<std::uint32_t>(12); }
  std::uint32_t data_size() const { return get<std::uint32_t>(16); }
  std::uint16_t payload_format() const { return get<std::uint16_t>(20); }
};

struct LegacyDataLogHeader : ByteImage<28> {
  std::uint64_t created_seconds() const { return get<std::uint64_t>(0); }
  std::uint32_t created_nanoseconds() const { return get<std::uint32_t>(8); }
  std::uint32_t api_version() const { return get<std::uint32_t>(12); }
  std::uint32_t frame_header_size() const { return get<std::uint32_t>(16); }
  std::uint64_t total_frames() const { return get<std::uint64_t>(20); }
};

struct LegacyFrameLogHeader : ByteImage<26> {
  std::uint64_t timestamp_seconds() const { return get<std::uint64_t>(0); }
  std::uint32_t timestamp_nanoseconds() const { return get<std::uint32_t>(8); }
  std::uint32_t message_version() const { return get<std::uint32_t>(12); }
  std::uint32_t frame_index_log() const { return get<std::uint32_t>(16); }
  std::uint32_t data_size() const { return get<std::uint32_t>(20); }
  std::uint16_t message_type() const { return get<std::uint16_t>(24); }
};

}  // namespace quelto::recording_utils
