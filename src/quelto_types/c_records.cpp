/*
 * Keeps the library's records interchangeable with the C interface's structs. Compile-time checks
 * pin selected field offsets and the whole-struct sizes, which lets most conversions be
 * std::bit_cast byte copies. Frame metadata is converted field by field, and its state blobs are
 * copied as raw bytes. copy_points_out is the bounded copy of a frame's points into caller memory.
 */
#include "quelto_types/c_records.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace quelto::quelto_types {
namespace {

// Fails the build with a message naming the C type and field whenever the two offsets differ.
#define QUELTO_SAME_FIELD(c_type, cpp_type, field) \
  static_assert(offsetof(c_type, field) == offsetof(cpp_type, field), #c_type "." #field)

// Only the listed fields are checked. Together with the size checks below, they make a layout
// change in either header stop the build instead of silently corrupting the byte copies.
QUELTO_SAME_FIELD(::SensorStateSdl, SdlDeviceState, ramp_length);
QUELTO_SAME_FIELD(::SensorStateSdl, SdlDeviceState, ramp_bandwidth_ghz);
QUELTO_SAME_FIELD(::SensorStateHealth, HealthState, power_health);
QUELTO_SAME_FIELD(::SensorStateHealth, HealthState, fpga_temp_c);
QUELTO_SAME_FIELD(::SensorStateHealth, HealthState, lo_power_mon);
QUELTO_SAME_FIELD(::SensorStateCounters, CounterState, any_drops_sticky);
QUELTO_SAME_FIELD(::SensorStateCounters, CounterState, mcu_cycles_counter);
QUELTO_SAME_FIELD(::SensorStateDevice, DeviceInfo, product_id);
QUELTO_SAME_FIELD(::SensorStateDevice, DeviceInfo, mcu_version_patch);
QUELTO_SAME_FIELD(::SensorStateCalibration, CalibrationState, doppler_calibration_mirror_bias);
QUELTO_SAME_FIELD(::SensorStateCalibration, CalibrationState, encoder_eccentricity_coeffs);
QUELTO_SAME_FIELD(::SensorStateCalibration, CalibrationState, reflectance_poly_coeffs);
QUELTO_SAME_FIELD(::SensorStateCalibration, CalibrationState, reflectance_channel_scales);
QUELTO_SAME_FIELD(::SensorStateDspHeader, DspHeaderState, timestamp_nanoseconds);
QUELTO_SAME_FIELD(::SensorStateDspHeader, DspHeaderState, frame_start_toggle);
QUELTO_SAME_FIELD(::SensorState, SensorState, health);
QUELTO_SAME_FIELD(::SensorState, SensorState, counters);
QUELTO_SAME_FIELD(::SensorState, SensorState, device);
QUELTO_SAME_FIELD(::SensorState, SensorState, calibration);
QUELTO_SAME_FIELD(::SensorState, SensorState, dsp_header);
QUELTO_SAME_FIELD(::SensorState, SensorState, peaks_per_frame);
QUELTO_SAME_FIELD(::SensorState, SensorState, last_heartbeat_frame);
QUELTO_SAME_FIELD(::TimeSyncState, TimeSyncState, valid);
QUELTO_SAME_FIELD(::TimeSyncState, TimeSyncState, offset_ns);
QUELTO_SAME_FIELD(::TimeSyncState, TimeSyncState, jitter_ns);
QUELTO_SAME_FIELD(::TimeSyncState, TimeSyncState, sample_count);
QUELTO_SAME_FIELD(::TimeSyncState, TimeSyncState, age_ms);
QUELTO_SAME_FIELD(::HostStateFfi, HostState, dropped_ramps);
QUELTO_SAME_FIELD(::HostStateFfi, HostState, sync_valid);
QUELTO_SAME_FIELD(::HostStateFfi, HostState, sync_offset_ns);
QUELTO_SAME_FIELD(::HostStateFfi, HostState, sync_jitter_ns);
QUELTO_SAME_FIELD(::HostStateFfi, HostState, sync_round_trip_ns);
// Equal sizes are also required for std::bit_cast to compile.
static_assert(sizeof(::SensorState) == sizeof(SensorState));
static_assert(sizeof(::TimeSyncState) == sizeof(TimeSyncState));
static_assert(sizeof(::HostStateFfi) == sizeof(HostState));
static_assert(sizeof(::PointDataV1) == sizeof(PointDataV1) &&
              offsetof(::PointDataV1, user_data) == offsetof(PointDataV1, user_data));

#undef QUELTO_SAME_FIELD

}  // namespace

::QueltoFrameMeta to_c_meta(const FrameMeta& meta, std::uint64_t n_points) {
  ::QueltoFrameMeta out{};
  // Copies exactly the C array's size of each raw state blob.
  std::memcpy(out.sensor_state, meta.sensor_state.bytes.data(), sizeof(out.sensor_state));
  std::memcpy(out.host_state, meta.host_state.bytes.data(), sizeof(out.host_state));
  // Stored as a byte; from_c_meta maps 1 and 2 back and reads any other byte as Unset.
  out.state_provenance = static_cast<std::uint8_t>(meta.provenance);
  out.timestamp_seconds = meta.timestamp_seconds;
  out.timestamp_nanoseconds = meta.timestamp_nanoseconds;
  out.frame_index = meta.frame_index;
  // The point count comes from the caller rather than from FrameMeta; the frame_c functions pass
  // either the incoming count or 0.
  out.n_points = n_points;
  return out;
}

FrameMeta from_c_meta(const ::QueltoFrameMeta& meta) {
  FrameMeta out;
  out.sensor_state.assign(std::span(meta.sensor_state));
  out.host_state.assign(std::span(meta.host_state));
  // Example: a byte of 7 from C code becomes StateProvenance::Unset rather than an out-of-range
  // enumerator.
  switch (meta.state_provenance) {
    case 1: out.provenance = StateProvenance::Carried; break;
    case 2: out.provenance = StateProvenance::Stateless; break;
    default: out.provenance = StateProvenance::Unset; break;
  }
  out.timestamp_seconds = meta.timestamp_seconds;
  out.timestamp_nanoseconds = meta.timestamp_nanoseconds;
  out.frame_index = meta.frame_index;
  return out;
}

::SensorState to_c(const SensorState& state) { return std::bit_cast<::SensorState>(state); }

// Only the copy is normalised; the caller's struct is left untouched.
SensorState from_c(const ::SensorState& state) {
  ::SensorState normalised = state;
  // The C flag may hold any byte; a C++ bool must hold 0 or 1.
  normalised.counters.any_drops_sticky = state.counters.any_drops_sticky != 0 ? 1 : 0;
  return std::bit_cast<SensorState>(normalised);
}

::HostStateFfi to_c(const HostState& host) { return std::bit_cast<::HostStateFfi>(host); }

::TimeSyncState to_c(const TimeSyncState& sync) { return std::bit_cast<::TimeSyncState>(sync); }

::CommsHealthFfi to_c(const CommsHealth& health) {
  // The verdict is narrowed to its uint8_t underlying value, 0 to 3.
  return ::CommsHealthFfi{health.ok_count, health.probe_count, static_cast<std::uint8_t>(health.verdict)};
}

::SessionStateFfi to_c(const SessionState& session) {
  // Designated initialisers pin each field by name; both enumerations travel as their byte values.
  return ::SessionStateFfi{.resets = session.resets,
                           .silences = session.silences,
                           .frames_lost = session.frames_lost,
                           .since_heard_ms = session.since_heard_ms,
                           .last_event_age_ms = session.last_event_age_ms,
                           .link = static_cast<std::uint8_t>(session.link),
                           .last_event = static_cast<std::uint8_t>(session.last_event)};
}

// Capacity 0 is checked first, so it returns 0 even with a null frame or array. Example: capacity
// 10 with 4 stored points copies 4 and returns 4, and capacity 3 copies 3.
std::int64_t copy_points_out(const QueltoFrame* frame, ::PointDataV1* points, std::size_t capacity) {
  if (capacity == 0) return 0;
  if (frame == nullptr || points == nullptr) return -1;
  const auto stored = frame->points();
  const std::size_t count = std::min(capacity, stored.size());
  // Copying as ::PointDataV1 relies on the size check above; the copy is skipped when there is
  // nothing to copy.
  if (count != 0) std::memcpy(points, stored.data(), count * sizeof(::PointDataV1));
  return static_cast<std::int64_t>(count);
}

}  // namespace quelto::quelto_types
