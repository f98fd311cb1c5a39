// The Python module quelto_api. Classes and functions are registered in a
// fixed order: frames, commands and sensor state first, then the SDL
// enumerations, then logging and test frames.

#include <pybind11/pybind11.h>

#include "frame_utils/py/frame_utils_py.h"
#include "logging_utils/py/logging_utils_py.h"
#include "quelto_api_version/py/quelto_api_version_py.h"
#include "quelto_types/py/quelto_types_py.h"
#include "stelor_interface_contract/py/stelor_interface_contract_py.h"

PYBIND11_MODULE(quelto_api, module) {
  module.doc() = "Host-side client library of the Stelor FMCW lidar.";

  quelto::quelto_types::register_quelto_frame(module);
  quelto::stelor_interface_contract::register_sdl_command(module);
  quelto::quelto_types::register_sensor_state_classes(module);
  quelto::quelto_types::register_state_enums(module);
  quelto::quelto_types::register_decode_sensor_state(module);
  quelto::quelto_api_version::register_version_functions(module);

  quelto::stelor_interface_contract::register_sdl_enums(module);

  quelto::logging_utils::register_logging(module);
  quelto::frame_utils::register_test_frames(module);
}
