#pragma once
// Python bindings of the wire protocol: SdlCommand and the SDL enumerations.
// Include this header wherever these enumerations cross to Python.

#include <pybind11/pybind11.h>

#include "ffi_utils/py/py_enum.h"
#include "stelor_interface_contract/sdl_command.h"
#include "stelor_interface_contract/sdl_enums.h"

namespace quelto::ffi_utils::py {
template <>
struct is_py_enum<stelor_interface_contract::SdlState> : std::true_type {};
template <>
struct is_py_enum<stelor_interface_contract::SdlRampLength> : std::true_type {};
template <>
struct is_py_enum<stelor_interface_contract::DspFrameStartToggle> : std::true_type {};
}  // namespace quelto::ffi_utils::py

namespace quelto::stelor_interface_contract {

// SdlCommand.
void register_sdl_command(pybind11::module_& module);
// An SdlCommand argument; TypeError naming `name` for anything else.
const SdlCommand& sdl_command_arg(pybind11::handle value, const char* name);
// DspFrameStartToggle, SdlRampLength, SdlState.
void register_sdl_enums(pybind11::module_& module);

}  // namespace quelto::stelor_interface_contract
