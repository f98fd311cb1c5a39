#pragma once
// Python bindings of the wire protocol: SdlCommand and the SDL enumerations.

#include <pybind11/pybind11.h>

namespace quelto::stelor_interface_contract {

// SdlCommand.
void register_sdl_command(pybind11::module_& module);
// DspFrameStartToggle, SdlRampLength, SdlState.
void register_sdl_enums(pybind11::module_& module);

}  // namespace quelto::stelor_interface_contract
