#pragma once
// Python bindings of ego velocity and moving points.

#include <pybind11/pybind11.h>

namespace quelto::stelor_motion {

// EgoVelocity, and QueltoFrame.ego_velocity and QueltoFrame.motion (the
// frame class must be registered already).
void register_motion(pybind11::module_& module);

}  // namespace quelto::stelor_motion
