/*
 * Binds the sensor-state records to Python as read-only classes, each with a __repr__, and
 * registers the state enumerations and the decode_sensor_state function. The repr_of overloads
 * render one record each through record_repr, and SensorState's repr nests the reprs of its
 * sub-records, so a change to any sub-record's repr also changes SensorState's. The DeviceInfo,
 * SdlDeviceState and HostState overloads sit outside the anonymous namespace because the header
 * declares them for QueltoFrame.describe(). decode_sensor_state reads its argument through
 * PayloadBytes, decodes the raw record and converts it with SensorState::from_raw, turning a
 * decode error into ValueError.
 */
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <vector>

#include "ffi_utils/py/py_enum.h"
#include "ffi_utils/py/py_repr.h"
#include "quelto_api_docs.h"
#include "quelto_types/file_format.h"
#include "quelto_types/py/quelto_types_py.h"
#include "quelto_types/time_sync_state.h"

namespace quelto::quelto_types {
namespace {

namespace pyb = pybind11;
using ffi_utils::py::record_repr;
using ffi_utils::py::repr_member;
using ffi_utils::py::repr_value;

// The three status words print in hex with a prefix (10 gives "0xa"), temperatures with one
// decimal (21.46 gives "21.5") and the two ll_fom figures with three decimals. Only the repr is
// rounded this way; the attributes bound below return the full float values.
std::string repr_of(const HealthState& health) {
  const auto temperature = [](float celsius) { return fmt::format("{:.1f}", celsius); };
  const auto figure = [](float merit) { return fmt::format("{:.3f}", merit); };
  return record_repr("HealthState", {{"error_word", fmt::format("{:#x}", health.error_word)},
                                     {"hardware_health", fmt::format("{:#x}", health.hardware_health)},
                                     {"power_health", fmt::format("{:#x}", health.power_health)},
                                     {"velan_board_temp_c", temperature(health.velan_board_temp_c)},
                                     {"dorim_board_temp_c", temperature(health.dorim_board_temp_c)},
                                     {"pic_temp_c", temperature(health.pic_temp_c)},
                                     {"soa_temp_c", temperature(health.soa_temp_c)},
                                     {"adc_temp_c", temperature(health.adc_temp_c)},
                                     {"fpga_temp_c", temperature(health.fpga_temp_c)},
                                     {"ll_fom", figure(health.ll_fom)},
                                     {"ll_fom_smoothed", figure(health.ll_fom_smoothed)},
                                     {"lo_power_mon", repr_value(health.lo_power_mon)}});
}

// Every counter goes through repr_value, in the same order as the attributes registered for
// CounterState below.
std::string repr_of(const CounterState& counters) {
  return record_repr("CounterState", {{"total_frame_count", repr_value(counters.total_frame_count)},
                                      {"total_ramp_count", repr_value(counters.total_ramp_count)},
                                      {"total_drops_count", repr_value(counters.total_drops_count)},
                                      {"any_drops_sticky", repr_value(counters.any_drops_sticky)},
                                      {"mcu_cycles_counter", repr_value(counters.mcu_cycles_counter)}});
}

// Fields are listed in the same order as the CalibrationState attributes bound below. The three
// coefficient arrays are passed to repr_value as they are stored, while the attributes hand them
// to Python as lists through as_list.
std::string repr_of(const CalibrationState& calibration) {
  return record_repr("CalibrationState",
                     {{"encoder_azimuth_offset", repr_value(calibration.encoder_azimuth_offset)},
                      {"doppler_calibration_mirror_bias", repr_value(calibration.doppler_calibration_mirror_bias)},
                      {"doppler_calibration_mirror_offset", repr_value(calibration.doppler_calibration_mirror_offset)},
                      {"chirp_bandwidth_hz", repr_value(calibration.chirp_bandwidth_hz)},
                      {"datum_delta_x_m", repr_value(calibration.datum_delta_x_m)},
                      {"datum_delta_y_m", repr_value(calibration.datum_delta_y_m)},
                      {"datum_delta_z_m", repr_value(calibration.datum_delta_z_m)},
                      {"encoder_eccentricity_coeffs", repr_value(calibration.encoder_eccentricity_coeffs)},
                      {"reflectance_poly_coeffs", repr_value(calibration.reflectance_poly_coeffs)},
                      {"reflectance_channel_scales", repr_value(calibration.reflectance_channel_scales)}});
}

// frame_start_toggle is shown as a DspFrameStartToggle member by its name(); the two timestamp
// parts are shown as plain values.
std::string repr_of(const DspHeaderState& header) {
  return record_repr("DspHeaderState",
                     {{"timestamp_seconds", repr_value(header.timestamp_seconds)},
                      {"timestamp_nanoseconds", repr_value(header.timestamp_nanoseconds)},
                      {"frame_start_toggle", repr_member("DspFrameStartToggle", name(header.frame_start_toggle))}});
}

// quality is shown as a SyncQuality member by name; the remaining fields print as plain values, in
// the order of the attributes bound for TimeSyncState.
std::string repr_of(const TimeSyncState& sync) {
  return record_repr("TimeSyncState", {{"quality", repr_member("SyncQuality", name(sync.quality))},
                                       {"valid", repr_value(sync.valid)},
                                       {"offset_ns", repr_value(sync.offset_ns)},
                                       {"round_trip_ns", repr_value(sync.round_trip_ns)},
                                       {"jitter_ns", repr_value(sync.jitter_ns)},
                                       {"sample_count", repr_value(sync.sample_count)},
                                       {"age_ms", repr_value(sync.age_ms)}});
}

// Each sub-record appears as its own full repr, so the result nests, for example
// device=DeviceInfo(...), followed by the two plain SensorState fields.
std::string repr_of(const SensorState& state) {
  return record_repr("SensorState", {{"device", repr_of(state.device)},
                                     {"sdl", repr_of(state.sdl)},
                                     {"health", repr_of(state.health)},
                                     {"counters", repr_of(state.counters)},
                                     {"calibration", repr_of(state.calibration)},
                                     {"dsp_header", repr_of(state.dsp_header)},
                                     {"peaks_per_frame", repr_value(state.peaks_per_frame)},
                                     {"last_heartbeat_frame", repr_value(state.last_heartbeat_frame)}});
}

// The bytes of a buffer argument (bytes, bytearray, memoryview, a NumPy
// array of bytes) in their logical order: a C-contiguous buffer is read in
// place, a strided or reversed view is copied first, so that nothing outside
// the view is ever read.
class PayloadBytes {
 public:
  // PyBUF_RECORDS_RO asks for a read-only buffer with its format and strides, so immutable objects
  // such as bytes are accepted and strided views can still be described. When the object has no
  // buffer, the pending Python error is cleared so that the TypeError raised in its place names
  // the argument; no buffer was acquired in that case, so there is nothing to release.
  PayloadBytes(pyb::handle value, const char* name) {
    if (PyObject_GetBuffer(value.ptr(), &buffer_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      ffi_utils::py::throw_type_error(
          name, fmt::format("expected a bytes-like object, not {}", ffi_utils::py::type_name_of(value)));
    }
    // A buffer of wider items, such as a NumPy uint16 array with itemsize 2, is refused rather
    // than read as bytes. The buffer is released by hand before throwing because a constructor
    // that throws never runs the destructor.
    if (buffer_.itemsize != 1) {
      const auto itemsize = buffer_.itemsize;
      PyBuffer_Release(&buffer_);
      ffi_utils::py::throw_type_error(name, fmt::format("expected a buffer of bytes, got items of {} bytes", itemsize));
    }
    // A non-contiguous view is gathered into copy_ in logical order: memoryview(b"abcdef")[::2]
    // has len 3 and yields the bytes of "ace". If the gather fails, the Python error is left set,
    // so error_already_set carries it to the caller after the buffer is released.
    if (!PyBuffer_IsContiguous(&buffer_, 'C')) {
      copy_.resize(static_cast<std::size_t>(buffer_.len));
      if (PyBuffer_ToContiguous(copy_.data(), &buffer_, buffer_.len, 'C') != 0) {
        PyBuffer_Release(&buffer_);
        throw pyb::error_already_set();
      }
    }
  }
  // Copying is removed because two copies would each release the same Py_buffer.
  PayloadBytes(const PayloadBytes&) = delete;
  PayloadBytes& operator=(const PayloadBytes&) = delete;
  // The buffer is released in every case, including when copy_ holds the bytes, since it was
  // acquired in both paths.
  ~PayloadBytes() { PyBuffer_Release(&buffer_); }

  // copy_ is used only when it was filled; otherwise the span points straight into the exporter's
  // memory. With len 0 both paths give an empty span. The span is valid only while this object,
  // and so the buffer it holds, is alive.
  std::span<const std::uint8_t> view() const {
    if (!copy_.empty()) return copy_;
    return {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
  }

 private:
  // Value-initialized so the struct is in a known state before PyObject_GetBuffer fills it.
  Py_buffer buffer_{};
  // Empty unless the buffer was non-contiguous; then it holds the gathered bytes that view()
  // returns.
  std::vector<std::uint8_t> copy_;
};

// Binds __repr__ to whichever repr_of overload matches Record, so every record passed here needs
// such an overload visible at this point.
template <class Record>
void add_repr(pyb::class_<Record>& binding, const char* doc) {
  binding.def(
      "__repr__", [](const Record& record) { return repr_of(record); }, doc);
}

// Copies a fixed float array into a vector, which pybind11/stl.h converts to a new Python list on
// each access, so changing that list never touches the record.
template <std::size_t N>
std::vector<float> as_list(const std::array<float, N>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

// Uses the computed device_id_string(), fpga_version() and mcu_version() rather than stored
// fields, matching the properties that DeviceInfo exposes below.
std::string repr_of(const DeviceInfo& device) {
  return record_repr("DeviceInfo", {{"device_id", repr_value(device.device_id_string())},
                                    {"serial_number", repr_value(device.serial_number)},
                                    {"fpga_version", repr_value(device.fpga_version())},
                                    {"mcu_version", repr_value(device.mcu_version())}});
}

// The C++ field is state but the Python attribute is device_state, so the repr uses the Python
// name.
std::string repr_of(const SdlDeviceState& sdl) {
  return record_repr("SdlDeviceState", {{"device_state", repr_member("SdlState", name(sdl.state))},
                                        {"sdl_status", repr_member("SdlStatus", name(sdl.sdl_status))},
                                        {"frame_rate_fps", repr_value(sdl.frame_rate_fps)},
                                        {"hfov_deg", repr_value(sdl.hfov_deg)},
                                        {"hfov_center_deg", repr_value(sdl.hfov_center_deg)},
                                        {"ramp_bandwidth_ghz", repr_value(sdl.ramp_bandwidth_ghz)},
                                        {"ramp_length", repr_member("SdlRampLength", name(sdl.ramp_length))}});
}

// Every HostState field prints as a plain value, in the order of the attributes bound for
// HostState below.
std::string repr_of(const HostState& host) {
  return record_repr("HostState", {{"state_age_frames", repr_value(host.state_age_frames)},
                                   {"dropped_ramps", repr_value(host.dropped_ramps)},
                                   {"sync_valid", repr_value(host.sync_valid)},
                                   {"sync_offset_ns", repr_value(host.sync_offset_ns)},
                                   {"sync_jitter_ns", repr_value(host.sync_jitter_ns)},
                                   {"sync_round_trip_ns", repr_value(host.sync_round_trip_ns)}});
}

// No constructor is bound for any of these classes, so Python cannot create them and only receives
// them from C++; every attribute is read-only, through def_readonly for stored fields and
// def_property_readonly for computed ones.
void register_sensor_state_classes(pyb::module_& module) {
  pyb::class_<SensorState> state(module, "SensorState", py_docs::SensorState::class_doc);
  state.def_readonly("device", &SensorState::device, py_docs::SensorState::device)
      .def_readonly("sdl", &SensorState::sdl, py_docs::SensorState::sdl)
      .def_readonly("health", &SensorState::health, py_docs::SensorState::health)
      .def_readonly("counters", &SensorState::counters, py_docs::SensorState::counters)
      .def_readonly("calibration", &SensorState::calibration, py_docs::SensorState::calibration)
      .def_readonly("dsp_header", &SensorState::dsp_header, py_docs::SensorState::dsp_header)
      .def_readonly("peaks_per_frame", &SensorState::peaks_per_frame, py_docs::SensorState::peaks_per_frame)
      .def_readonly("last_heartbeat_frame", &SensorState::last_heartbeat_frame,
                    py_docs::SensorState::last_heartbeat_frame)
      .def_property_readonly("is_linearization_settling", &SensorState::is_linearization_settling,
                             py_docs::SensorState::is_linearization_settling)
      .def(
          "to_sdl_command",
          [](const SensorState& self) {
            // to_sdl_command yields a result that may hold an error; an error is raised as
            // ValueError carrying the error's text, and a success returns the command itself.
            auto command = self.to_sdl_command();
            if (!command) throw pyb::value_error(command.error().to_string());
            return *command;
          },
          py_docs::SensorState::to_sdl_command);
  add_repr(state, py_docs::SensorState::dunder_repr);

  pyb::class_<SdlDeviceState> sdl(module, "SdlDeviceState", py_docs::SdlDeviceState::class_doc);
  // The Python name device_state maps to the C++ field state, the same renaming that the
  // SdlDeviceState repr uses.
  sdl.def_readonly("device_state", &SdlDeviceState::state, py_docs::SdlDeviceState::device_state)
      .def_readonly("sdl_status", &SdlDeviceState::sdl_status, py_docs::SdlDeviceState::sdl_status)
      .def_readonly("frame_rate_fps", &SdlDeviceState::frame_rate_fps, py_docs::SdlDeviceState::frame_rate_fps)
      .def_readonly("hfov_deg", &SdlDeviceState::hfov_deg, py_docs::SdlDeviceState::hfov_deg)
      .def_readonly("hfov_center_deg", &SdlDeviceState::hfov_center_deg, py_docs::SdlDeviceState::hfov_center_deg)
      .def_readonly("ramp_bandwidth_ghz", &SdlDeviceState::ramp_bandwidth_ghz,
                    py_docs::SdlDeviceState::ramp_bandwidth_ghz)
      .def_readonly("ramp_length", &SdlDeviceState::ramp_length, py_docs::SdlDeviceState::ramp_length);
  add_repr(sdl, py_docs::SdlDeviceState::dunder_repr);

  pyb::class_<HealthState> health(module, "HealthState", py_docs::HealthState::class_doc);
  health.def_readonly("error_word", &HealthState::error_word, py_docs::HealthState::error_word)
      .def_readonly("hardware_health", &HealthState::hardware_health, py_docs::HealthState::hardware_health)
      .def_readonly("power_health", &HealthState::power_health, py_docs::HealthState::power_health)
      .def_readonly("velan_board_temp_c", &HealthState::velan_board_temp_c, py_docs::HealthState::velan_board_temp_c)
      .def_readonly("dorim_board_temp_c", &HealthState::dorim_board_temp_c, py_docs::HealthState::dorim_board_temp_c)
      .def_readonly("pic_temp_c", &HealthState::pic_temp_c, py_docs::HealthState::pic_temp_c)
      .def_readonly("soa_temp_c", &HealthState::soa_temp_c, py_docs::HealthState::soa_temp_c)
      .def_readonly("adc_temp_c", &HealthState::adc_temp_c, py_docs::HealthState::adc_temp_c)
      .def_readonly("fpga_temp_c", &HealthState::fpga_temp_c, py_docs::HealthState::fpga_temp_c)
      .def_readonly("ll_fom", &HealthState::ll_fom, py_docs::HealthState::ll_fom)
      .def_readonly("ll_fom_smoothed", &HealthState::ll_fom_smoothed, py_docs::HealthState::ll_fom_smoothed)
      .def_readonly("lo_power_mon", &HealthState::lo_power_mon, py_docs::HealthState::lo_power_mon);
  add_repr(health, py_docs::HealthState::dunder_repr);

  pyb::class_<CounterState> counters(module, "CounterState", py_docs::CounterState::class_doc);
  counters.def_readonly("total_frame_count", &CounterState::total_frame_count, py_docs::CounterState::total_frame_count)
      .def_readonly("total_ramp_count", &CounterState::total_ramp_count, py_docs::CounterState::total_ramp_count)
      .def_readonly("total_drops_count", &CounterState::total_drops_count, py_docs::CounterState::total_drops_count)
      .def_readonly("any_drops_sticky", &CounterState::any_drops_sticky, py_docs::CounterState::any_drops_sticky)
      .def_readonly("mcu_cycles_counter", &CounterState::mcu_cycles_counter, py_docs::CounterState::mcu_cycles_counter);
  add_repr(counters, py_docs::CounterState::dunder_repr);

  pyb::class_<DeviceInfo> device(module, "DeviceInfo", py_docs::DeviceInfo::class_doc);
  // device_id, fpga_version and mcu_version are computed by member functions, so they are
  // properties; only serial_number is a stored field.
  device.def_property_readonly("device_id", &DeviceInfo::device_id_string, py_docs::DeviceInfo::device_id)
      .def_readonly("serial_number", &DeviceInfo::serial_number, py_docs::DeviceInfo::serial_number)
      .def_property_readonly("fpga_version", &DeviceInfo::fpga_version, py_docs::DeviceInfo::fpga_version)
      .def_property_readonly("mcu_version", &DeviceInfo::mcu_version, py_docs::DeviceInfo::mcu_version);
  add_repr(device, py_docs::DeviceInfo::dunder_repr);

  pyb::class_<CalibrationState> calibration(module, "CalibrationState", py_docs::CalibrationState::class_doc);
  // The three coefficient arrays are bound as properties through as_list, so Python gets a fresh
  // list each time instead of a view of the array.
  calibration
      .def_readonly("encoder_azimuth_offset", &CalibrationState::encoder_azimuth_offset,
                    py_docs::CalibrationState::encoder_azimuth_offset)
      .def_readonly("doppler_calibration_mirror_bias", &CalibrationState::doppler_calibration_mirror_bias,
                    py_docs::CalibrationState::doppler_calibration_mirror_bias)
      .def_readonly("doppler_calibration_mirror_offset", &CalibrationState::doppler_calibration_mirror_offset,
                    py_docs::CalibrationState::doppler_calibration_mirror_offset)
      .def_readonly("chirp_bandwidth_hz", &CalibrationState::chirp_bandwidth_hz,
                    py_docs::CalibrationState::chirp_bandwidth_hz)
      .def_readonly("datum_delta_x_m", &CalibrationState::datum_delta_x_m, py_docs::CalibrationState::datum_delta_x_m)
      .def_readonly("datum_delta_y_m", &CalibrationState::datum_delta_y_m, py_docs::CalibrationState::datum_delta_y_m)
      .def_readonly("datum_delta_z_m", &CalibrationState::datum_delta_z_m, py_docs::CalibrationState::datum_delta_z_m)
      .def_property_readonly(
          "encoder_eccentricity_coeffs",
          [](const CalibrationState& c) { return as_list(c.encoder_eccentricity_coeffs); },
          py_docs::CalibrationState::encoder_eccentricity_coeffs)
      .def_property_readonly(
          "reflectance_poly_coeffs", [](const CalibrationState& c) { return as_list(c.reflectance_poly_coeffs); },
          py_docs::CalibrationState::reflectance_poly_coeffs)
      .def_property_readonly(
          "reflectance_channel_scales", [](const CalibrationState& c) { return as_list(c.reflectance_channel_scales); },
          py_docs::CalibrationState::reflectance_channel_scales);
  add_repr(calibration, py_docs::CalibrationState::dunder_repr);

  pyb::class_<DspHeaderState> header(module, "DspHeaderState", py_docs::DspHeaderState::class_doc);
  header
      .def_readonly("timestamp_seconds", &DspHeaderState::timestamp_seconds, py_docs::DspHeaderState::timestamp_seconds)
      .def_readonly("timestamp_nanoseconds", &DspHeaderState::timestamp_nanoseconds,
                    py_docs::DspHeaderState::timestamp_nanoseconds)
      .def_readonly("frame_start_toggle", &DspHeaderState::frame_start_toggle,
                    py_docs::DspHeaderState::frame_start_toggle);
  add_repr(header, py_docs::DspHeaderState::dunder_repr);

  pyb::class_<HostState> host(module, "HostState", py_docs::HostState::class_doc);
  host.def_readonly("state_age_frames", &HostState::state_age_frames, py_docs::HostState::state_age_frames)
      .def_readonly("dropped_ramps", &HostState::dropped_ramps, py_docs::HostState::dropped_ramps)
      .def_readonly("sync_valid", &HostState::sync_valid, py_docs::HostState::sync_valid)
      .def_readonly("sync_offset_ns", &HostState::sync_offset_ns, py_docs::HostState::sync_offset_ns)
      .def_readonly("sync_jitter_ns", &HostState::sync_jitter_ns, py_docs::HostState::sync_jitter_ns)
      .def_readonly("sync_round_trip_ns", &HostState::sync_round_trip_ns, py_docs::HostState::sync_round_trip_ns);
  add_repr(host, py_docs::HostState::dunder_repr);

  pyb::class_<TimeSyncState> sync(module, "TimeSyncState", py_docs::TimeSyncState::class_doc);
  sync.def_readonly("quality", &TimeSyncState::quality, py_docs::TimeSyncState::quality)
      .def_readonly("valid", &TimeSyncState::valid, py_docs::TimeSyncState::valid)
      .def_readonly("offset_ns", &TimeSyncState::offset_ns, py_docs::TimeSyncState::offset_ns)
      .def_readonly("round_trip_ns", &TimeSyncState::round_trip_ns, py_docs::TimeSyncState::round_trip_ns)
      .def_readonly("jitter_ns", &TimeSyncState::jitter_ns, py_docs::TimeSyncState::jitter_ns)
      .def_readonly("sample_count", &TimeSyncState::sample_count, py_docs::TimeSyncState::sample_count)
      .def_readonly("age_ms", &TimeSyncState::age_ms, py_docs::TimeSyncState::age_ms);
  add_repr(sync, py_docs::TimeSyncState::dunder_repr);
}

// Each enumeration is given 0 and an upper integer, the value of its last listed member for
// SdlStatus and SyncQuality; ProductId spans the whole byte, 0 to 255, and also passes
// is_known_product_byte.
void register_state_enums(pyb::module_& module) {
  using ffi_utils::py::bind_enum;
  bind_enum<SdlStatus>(module, "SdlStatus", py_docs::SdlStatus::class_doc, 0,
                       static_cast<int>(SdlStatus::ObserverOnly));
  bind_enum<SyncQuality>(module, "SyncQuality", py_docs::SyncQuality::class_doc, 0,
                         static_cast<int>(SyncQuality::Excellent));
  bind_enum<ProductId>(module, "ProductId", py_docs::ProductId::class_doc, 0, 255, &is_known_product_byte);
}

void register_decode_sensor_state(pyb::module_& module) {
  module.def(
      "decode_sensor_state",
      [](pyb::object payload) {
        // bytes stays alive for the whole call, so the span from view() remains valid while
        // decode_sensor_state reads it.
        const PayloadBytes bytes(payload, "payload");
        const auto decoded = decode_sensor_state(bytes.view());
        // A payload that does not decode is raised as ValueError with the decoder's error text; a
        // success is converted from the raw record with SensorState::from_raw.
        if (!decoded) throw pyb::value_error(decoded.error().to_string());
        return SensorState::from_raw(*decoded);
      },
      pyb::arg("payload"), py_docs::decode_sensor_state);
}

}  // namespace quelto::quelto_types
