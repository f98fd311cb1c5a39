/*
 * Holds SensorStateRawV1 as a byte image laid out by snapshot offsets and moves fields between it
 * and heartbeat messages through one table of copied ranges. update_from_heartbeat and
 * to_heartbeat walk the same kHeartbeatRanges in opposite directions, so a field added to the
 * table round-trips both ways. The SDL state bytes also serve as the record of the command last
 * applied: mark_command_applied writes them, and matches_command compares against them.
 */
#include "quelto_types/sensor_state_raw.h"

#include <algorithm>
#include <cstring>

#include "quelto_types/product_id.h"

namespace quelto::quelto_types {
namespace {

namespace hb = stelor_interface_contract::heartbeat_offsets;
namespace snap = snapshot_offsets;

// One run of width bytes, located at snapshot_offset in the snapshot and at heartbeat_offset in
// the heartbeat.
struct CopiedRange {
  std::size_t snapshot_offset;
  std::size_t heartbeat_offset;
  std::size_t width;
};

// Heartbeat fields in snapshot order; contiguous runs are copied as one.
constexpr CopiedRange kHeartbeatRanges[] = {
    {snap::kMsgStatus, hb::kSdlBlock + 8, 1},
    {snap::kSdlState, hb::kSdlBlock, 8},
    {snap::kErrorWord, hb::kErrorWord, 13},                        // error word, hardware and power health
    {snap::kTemperatures, hb::kTemperatures, 18},                  // temperatures, figures of merit, monitors
    {snap::kTotalFrameCount, hb::kTotalFrameCount, 25},            // frame, ramp, drop and MCU counters
    {snap::kSerialNumber, hb::kSerialNumber, 11},                  // identity and versions
    {snap::kEncoderAzimuthOffset, hb::kEncoderAzimuthOffset, 57},  // calibration
    {snap::kDspHeaderTime, hb::kEmbeddedPeaks, 12},
    {snap::kFrameStartToggle, hb::kEmbeddedPeaks + 18, 1},
};

// The wire msg_status code that from_msg_status maps to SdlStatus::Applied.
constexpr std::uint8_t kMsgStatusApplied = 3;
// A raw int16 of 1000 reads as 1.0 once scaled by 0.001.
constexpr std::int16_t kUnitScale = 1000;

}  // namespace

bool SdlStateRawV1::is_streaming() const {
  return state_byte() == static_cast<std::uint8_t>(stelor_interface_contract::SdlState::PointCloud);
}

// Skips the SDL view's first byte and puts the status into command byte 8. That is where the range
// table places the status inside the heartbeat's SDL block.
stelor_interface_contract::SdlCommand SdlStateRawV1::command_image() const {
  stelor_interface_contract::SdlCommand command;
  std::copy(bytes.begin() + 1, bytes.end(), command.bytes.begin());
  command.bytes[8] = msg_status();
  return command;
}

// A fresh snapshot reads 1.0 for all seven reflectance channel scales and for the polynomial
// coefficient at index 2 (offset + 4). This constructor touches no other field.
SensorStateRawV1::SensorStateRawV1() {
  set<std::int16_t>(snap::kReflectancePoly + 4, kUnitScale);
  for (std::size_t channel = 0; channel < 7; ++channel) {
    set<std::int16_t>(snap::kReflectanceScales + 2 * channel, kUnitScale);
  }
}

// Only bytes inside the tabled ranges change. last_heartbeat_frame comes from the caller, not from
// the heartbeat.
void SensorStateRawV1::update_from_heartbeat(const stelor_interface_contract::HeartbeatMessage& heartbeat,
                                             std::uint64_t last_heartbeat_frame) {
  for (const CopiedRange& range : kHeartbeatRanges) {
    std::memcpy(bytes.data() + range.snapshot_offset, heartbeat.bytes.data() + range.heartbeat_offset, range.width);
  }
  set(snap::kLastHeartbeatFrame, last_heartbeat_frame);
}

stelor_interface_contract::HeartbeatMessage SensorStateRawV1::to_heartbeat(
    const stelor_interface_contract::PeaksMessage& embedded) const {
  stelor_interface_contract::HeartbeatMessage heartbeat;
  // The embedded peaks go in first because the DSP header time and frame-start toggle ranges lie
  // inside the embedded-peaks region. The copy loop below must then overwrite those bytes with the
  // snapshot's values.
  heartbeat.set_embedded_peaks(embedded);
  for (const CopiedRange& range : kHeartbeatRanges) {
    std::memcpy(heartbeat.bytes.data() + range.heartbeat_offset, bytes.data() + range.snapshot_offset, range.width);
  }
  return heartbeat;
}

// Only the first eight command bytes are compared, so the status byte never affects the match.
bool SensorStateRawV1::matches_command(const stelor_interface_contract::SdlCommand& command) const {
  return std::equal(command.bytes.begin(), command.bytes.begin() + 8, bytes.begin() + snap::kSdlState);
}

Result<void> SensorStateRawV1::mark_command_applied(const stelor_interface_contract::SdlCommand& command) {
  const auto state = command.req_state();
  // Validation comes before any write, so a refused command leaves the snapshot unchanged.
  if (!state || !stelor_interface_contract::is_host_requestable(*state)) {
    // A state byte that does not parse is reported by its number.
    const std::string text =
        state ? std::string(stelor_interface_contract::name(*state)) : std::to_string(command.req_state_byte());
    return fail("req_state {} is not a valid host-requestable state", text);
  }
  // The status is set to the wire Applied code, and the eight command bytes become the snapshot's
  // SDL state, so matches_command then returns true for this command.
  bytes[snap::kMsgStatus] = kMsgStatusApplied;
  std::copy(command.bytes.begin(), command.bytes.begin() + 8, bytes.begin() + snap::kSdlState);
  if (is_simulator(product_id_from_byte(product_id_byte()))) {
    // The bandwidth code is in 0.1 GHz steps: x 100 gives MHz, at most 25500.
    set<std::uint16_t>(snap::kChirpBandwidthMhz, static_cast<std::uint16_t>(command.ramp_bandwidth_code() * 100));
  }
  return {};
}

SdlStateRawV1 SensorStateRawV1::sdl_state() const {
  SdlStateRawV1 sdl;
  // The SDL view is the first kSize bytes of the snapshot.
  sdl.assign(std::span(bytes).first<SdlStateRawV1::kSize>());
  return sdl;
}

stelor_interface_contract::Timestamp SensorStateRawV1::dsp_header_time() const {
  stelor_interface_contract::Timestamp time;
  time.assign(std::span(bytes).subspan<snap::kDspHeaderTime, stelor_interface_contract::Timestamp::kSize>());
  return time;
}

void SensorStateRawV1::set_identity(std::uint8_t product_id, std::uint32_t serial_number) {
  bytes[snap::kProductId] = product_id;
  set(snap::kSerialNumber, serial_number);
}

void SensorStateRawV1::set_total_frame_count(std::uint64_t frame_count) { set(snap::kTotalFrameCount, frame_count); }

void SensorStateRawV1::set_last_heartbeat_frame(std::uint64_t frame_count) {
  set(snap::kLastHeartbeatFrame, frame_count);
}

// Writes the whole Timestamp image at the DSP header offset, the same width that dsp_header_time
// reads back.
void SensorStateRawV1::set_dsp_header_time(const stelor_interface_contract::Timestamp& time) {
  std::memcpy(bytes.data() + snap::kDspHeaderTime, time.bytes.data(), time.bytes.size());
}

}  // namespace quelto::quelto_types
