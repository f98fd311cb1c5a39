#pragma once
// Python bindings of the data model: frames, sensor-state records and their
// enumerations. Include this header wherever these enumerations cross to
// Python.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ffi_utils/py/py_enum.h"
#include "quelto_types/comms_health.h"
#include "quelto_types/host_state.h"
#include "quelto_types/quelto_frame.h"
#include "quelto_types/sensor_state.h"
#include "quelto_types/session_state.h"
#include "quelto_types/time_sync_state.h"
#include "stelor_interface_contract/py/stelor_interface_contract_py.h"

namespace quelto::ffi_utils::py {
template <>
struct is_py_enum<quelto_types::SdlStatus> : std::true_type {};
template <>
struct is_py_enum<quelto_types::SyncQuality> : std::true_type {};
template <>
struct is_py_enum<quelto_types::ProductId> : std::true_type {};
template <>
struct is_py_enum<quelto_types::CommsVerdict> : std::true_type {};
template <>
struct is_py_enum<quelto_types::SessionLink> : std::true_type {};
template <>
struct is_py_enum<quelto_types::SessionEvent> : std::true_type {};
}  // namespace quelto::ffi_utils::py

namespace quelto::quelto_types {

// The Python QueltoFrame: a shared, immutable frame. An object made by
// QueltoFrame.__new__ alone (pickle's first step) holds no frame until its
// __setstate__; if it is used before that, pybind11 allocates this value
// without constructing it. The allocation zeroes it, which reads as no frame,
// so that get() refuses it with TypeError instead of reading garbage.
struct PyQueltoFrame {
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  // The frame; TypeError for an object that was never given one.
  const QueltoFrame& get() const;

  std::shared_ptr<const QueltoFrame> frame;
};
// Hands a new frame to Python.
PyQueltoFrame share_frame(QueltoFrame frame);
// A QueltoFrame argument; TypeError naming `name` for anything else.
const PyQueltoFrame& frame_arg(pybind11::handle value, const char* name);

// QueltoFrame.
void register_quelto_frame(pybind11::module_& module);
// SensorState, SdlDeviceState, HealthState, CounterState, DeviceInfo,
// CalibrationState, DspHeaderState, HostState, TimeSyncState.
void register_sensor_state_classes(pybind11::module_& module);
// SdlStatus, SyncQuality, ProductId.
void register_state_enums(pybind11::module_& module);
// decode_sensor_state.
void register_decode_sensor_state(pybind11::module_& module);
// CommsVerdict, CommsHealth.
void register_comms_health(pybind11::module_& module);
// SessionLink, SessionEvent, SessionState.
void register_session_state(pybind11::module_& module);

// The reprs that QueltoFrame.describe() repeats.
std::string repr_of(const DeviceInfo& device);
std::string repr_of(const SdlDeviceState& sdl);
std::string repr_of(const HostState& host);

}  // namespace quelto::quelto_types
