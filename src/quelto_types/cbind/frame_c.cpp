// The C interface's frame, point and sensor-state functions.

#include <span>

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "quelto.h"
#include "quelto_types/c_records.h"
#include "quelto_types/point_geometry.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/sdl_command_ffi.h"

namespace {

using quelto::ffi_utils::guard_c_call;

namespace qt = quelto::quelto_types;

// A null meta yields a default FrameMeta instead of an early return, so the sensor-state call
// below still writes a state decoded from default bytes.
qt::FrameMeta meta_or_default(const QueltoFrameMeta* meta) {
  return meta != nullptr ? qt::from_c_meta(*meta) : qt::FrameMeta{};
}

}  // namespace

extern "C" {

// Builds a temporary point-less frame only to reach device_id. The size_t{0} passed to
// guard_c_call is the fallback result, and a null meta also returns 0.
size_t quelto_frame_device_id(const QueltoFrameMeta* meta, char* buffer, size_t buffer_len) {
  return guard_c_call("quelto_frame_device_id", size_t{0}, [&]() -> size_t {
    if (meta == nullptr) return 0;
    return quelto::ffi_utils::write_c_string(qt::QueltoFrame(qt::from_c_meta(*meta), {}).device_id(), buffer,
                                             buffer_len);
  });
}

// A null meta returns a zeroed HostStateFfi; otherwise the raw host bytes are decoded and then
// byte-copied into the C form.
HostStateFfi quelto_frame_host_state(const QueltoFrameMeta* meta) {
  return guard_c_call("quelto_frame_host_state", HostStateFfi{}, [&]() -> HostStateFfi {
    if (meta == nullptr) return HostStateFfi{};
    return qt::to_c(qt::from_c_meta(*meta).host_state.decoded());
  });
}

// Nothing is written when out is null; a null meta still writes a state.
void quelto_frame_sensor_state(const QueltoFrameMeta* meta, SensorState* out) {
  guard_c_call("quelto_frame_sensor_state", [&] {
    if (out == nullptr) return;
    *out = qt::to_c(qt::SensorState::from_raw(meta_or_default(meta).sensor_state));
  });
}

// The C arguments arrive with the frame rate second, but SdlCommandFfi takes it fourth; the
// trailing 0 is the ramp-length byte. On any false return *meta is left unchanged, and on success
// n_points is carried over from the input.
bool quelto_frame_meta_with_sdl(QueltoFrameMeta* meta, uint8_t req_state, float frame_rate_fps, float hfov_deg,
                                float hfov_center_deg, float ramp_bandwidth_ghz) {
  return guard_c_call("quelto_frame_meta_with_sdl", false, [&]() -> bool {
    if (meta == nullptr) return false;
    const SdlCommandFfi record{req_state, hfov_deg, hfov_center_deg, frame_rate_fps, ramp_bandwidth_ghz, 0};
    const auto command = qt::build_sdl_command(record);
    if (!command) return false;
    const auto edited = qt::QueltoFrame(qt::from_c_meta(*meta), {}).with_sdl(*command);
    if (!edited) return false;
    *meta = qt::to_c_meta(edited->meta(), meta->n_points);
    return true;
  });
}

// An unknown product byte returns false with *out untouched; the meta describes a frame with no
// points, so n_points is 0.
bool quelto_stateless_frame_meta(uint8_t product_id, uint32_t serial_number, int64_t seconds, int32_t nanoseconds,
                                 uint32_t frame_index, QueltoFrameMeta* out) {
  return guard_c_call("quelto_stateless_frame_meta", false, [&]() -> bool {
    if (out == nullptr || !qt::is_known_product_byte(product_id)) return false;
    const qt::QueltoFrame frame = qt::QueltoFrame::stateless({}, qt::product_id_from_byte(product_id), serial_number,
                                                             seconds, nanoseconds, frame_index);
    *out = qt::to_c_meta(frame.meta(), 0);
    return true;
  });
}

// Unlike the stateless variant, this does not check the product byte here: failure comes only from
// QueltoFrame::synthetic. The nanoseconds are unsigned here.
bool quelto_synthetic_frame_meta(uint8_t product_id, int64_t seconds, uint32_t nanoseconds, uint32_t frame_index,
                                 QueltoFrameMeta* out) {
  return guard_c_call("quelto_synthetic_frame_meta", false, [&]() -> bool {
    if (out == nullptr) return false;
    const auto frame =
        qt::QueltoFrame::synthetic({}, qt::product_id_from_byte(product_id), seconds, nanoseconds, frame_index);
    if (!frame) return false;
    *out = qt::to_c_meta(frame->meta(), 0);
    return true;
  });
}

// xyz_out must hold 3 * count floats written as x, y, z triples. A count of 0 returns true without
// writing. The cast relies on the layout checks in c_records.cpp.
bool quelto_points_xyz(const PointDataV1* points, size_t count, float* xyz_out) {
  return guard_c_call("quelto_points_xyz", false, [&]() -> bool {
    if (points == nullptr || xyz_out == nullptr) return false;
    for (size_t i = 0; i < count; ++i) {
      const auto xyz = qt::cartesian_of(reinterpret_cast<const qt::PointDataV1*>(points)[i]);
      std::copy(xyz.begin(), xyz.end(), xyz_out + 3 * i);
    }
    return true;
  });
}

// The inverse of quelto_points_xyz: each point's spherical fields are rewritten in place from its
// triple.
bool quelto_points_set_xyz(PointDataV1* points, size_t count, const float* xyz) {
  return guard_c_call("quelto_points_set_xyz", false, [&]() -> bool {
    if (points == nullptr || xyz == nullptr) return false;
    auto* typed = reinterpret_cast<qt::PointDataV1*>(points);
    for (size_t i = 0; i < count; ++i)
      qt::set_spherical_from_cartesian(typed[i], xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    return true;
  });
}

// A null state reads as not settling.
bool quelto_sensor_state_is_linearization_settling(const SensorState* state) {
  return guard_c_call("quelto_sensor_state_is_linearization_settling", false,
                      [&]() -> bool { return state != nullptr && qt::from_c(*state).is_linearization_settling(); });
}

// Returns 0 on success and 1 for a null argument, a failed command or a failure caught by the
// guard; *out is written only on success.
uint8_t sensor_state_to_sdl_command(const SensorState* state, SdlCommandFfi* out) {
  return guard_c_call("sensor_state_to_sdl_command", std::uint8_t{1}, [&]() -> uint8_t {
    if (state == nullptr || out == nullptr) return 1;
    const auto command = qt::from_c(*state).to_sdl_command();
    if (!command) return 1;
    *out = SdlCommandFfi{command->req_state_byte(), command->hfov_deg(),           command->hfov_center_deg(),
                         command->frame_rate_fps(), command->ramp_bandwidth_ghz(), command->ramp_length_byte()};
    return 0;
  });
}

}  // extern "C"
