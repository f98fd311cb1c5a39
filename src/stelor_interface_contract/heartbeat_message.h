#pragma once
// HeartbeatMessage: the 280-byte state report the sensor pushes at each frame
// start. The first 133 bytes are the sensor's state (field offsets below);
// bytes 133..279 embed the PeaksMessage of the ramp it was sent on.

#include <cstddef>

#include "stelor_interface_contract/byte_image.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_interface_contract {

// Offsets of the state fields inside a heartbeat payload.
namespace heartbeat_offsets {
inline constexpr std::size_t kSerialNumber = 0;           // u32
inline constexpr std::size_t kProductId = 4;              // u8
inline constexpr std::size_t kFpgaVersion = 5;            // 3 x u8
inline constexpr std::size_t kMcuVersion = 8;             // 3 x u8
inline constexpr std::size_t kErrorWord = 11;             // u64
inline constexpr std::size_t kHardwareHealth = 19;        // u32
inline constexpr std::size_t kPowerHealth = 23;           // u8
inline constexpr std::size_t kTemperatures = 24;          // 5 x i16, 1/16 degC
inline constexpr std::size_t kLlFom = 34;                 // u16, 1/1000
inline constexpr std::size_t kLlFomSmoothed = 36;         // u16, 1/1000
inline constexpr std::size_t kLoPowerMon = 38;            // u16
inline constexpr std::size_t kFpgaTemperatureCode = 40;   // u16
inline constexpr std::size_t kSdlBlock = 42;              // 9-byte SdlCommand image
inline constexpr std::size_t kEncoderAzimuthOffset = 51;  // i16
inline constexpr std::size_t kMirrorBias = 53;            // i16, 1e-6
inline constexpr std::size_t kMirrorOffset = 55;          // i16, 1e-6
inline constexpr std::size_t kChirpBandwidthMhz = 57;     // u16
inline constexpr std::size_t kDatumDeltas = 59;           // 3 x i8, mm
inline constexpr std::size_t kEccentricityCoeffs = 62;    // 6 x f32
inline constexpr std::size_t kReflectancePoly = 86;       // 4 x i16, 1/1000
inline constexpr std::size_t kReflectanceScales = 94;     // 7 x i16, 1/1000
inline constexpr std::size_t kTotalFrameCount = 108;      // u64
inline constexpr std::size_t kTotalRampCount = 116;       // u64
inline constexpr std::size_t kTotalDropsCount = 124;      // u32
inline constexpr std::size_t kAnyDropsSticky = 128;       // u8
inline constexpr std::size_t kMcuCyclesCounter = 129;     // u32
inline constexpr std::size_t kEmbeddedPeaks = 133;        // PeaksMessage
}  // namespace heartbeat_offsets

struct HeartbeatMessage : ByteImage<280> {
  PeaksMessage embedded_peaks() const {
    PeaksMessage peaks;
    peaks.assign(std::span(bytes).subspan<heartbeat_offsets::kEmbeddedPeaks, PeaksMessage::kSize>());
    return peaks;
  }
  void set_embedded_peaks(const PeaksMessage& peaks) {
    std::memcpy(bytes.data() + heartbeat_offsets::kEmbeddedPeaks, peaks.bytes.data(), PeaksMessage::kSize);
  }
  std::uint64_t total_frame_count() const { return get<std::uint64_t>(heartbeat_offsets::kTotalFrameCount); }
};

}  // namespace quelto::stelor_interface_contract
