// The Python module quelto_api. Classes and functions are registered in a
// fixed order: frames, commands and sensor state first, then playback, then
// the client with its configuration, enumerations and the records of its
// link with the sensor (comms health, session), then the recorder,
// then logging and test frames, then ego velocity and moving points.

#include <pybind11/pybind11.h>

#include "frame_utils/py/frame_utils_py.h"
#include "logging_utils/py/logging_utils_py.h"
#include "quelto_api_version/py/quelto_api_version_py.h"
#include "quelto_playback_base/py/quelto_playback_base_py.h"
#include "quelto_recorder/py/quelto_recorder_py.h"
#include "quelto_types/py/quelto_types_py.h"
#include "stelor_client/py/stelor_client_py.h"
#include "stelor_interface_contract/py/stelor_interface_contract_py.h"
#include "stelor_motion/py/stelor_motion_py.h"

PYBIND11_MODULE(quelto_api, module) {
  module.doc() = "Host-side client library of the Stelor FMCW lidar.";
  // Every docstring starts with the signature the stubs give (see
  // stub_docs.py); pybind11's own would show the generic argument types.
  pybind11::options options;
  options.disable_function_signatures();

  quelto::quelto_types::register_quelto_frame(module);
  quelto::stelor_interface_contract::register_sdl_command(module);
  quelto::quelto_types::register_sensor_state_classes(module);
  quelto::quelto_types::register_state_enums(module);
  quelto::quelto_types::register_decode_sensor_state(module);
  quelto::quelto_api_version::register_version_functions(module);

  quelto::quelto_playback_base::register_playback(module);

  quelto::stelor_client::register_config(module);
  quelto::stelor_client::register_client(module);
  quelto::stelor_interface_contract::register_sdl_enums(module);
  quelto::stelor_client::register_stream_transport(module);
  quelto::quelto_types::register_comms_health(module);
  quelto::quelto_types::register_session_state(module);

  quelto::quelto_recorder::register_recorder(module);

  quelto::logging_utils::register_logging(module);
  quelto::frame_utils::register_test_frames(module);

  quelto::stelor_motion::register_motion(module);
}
