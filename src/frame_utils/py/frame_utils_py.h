#pragma once
// Python bindings of the test frames.

#include <pybind11/pybind11.h>

namespace quelto::frame_utils {

// create_default_frame, create_test_frame.
void register_test_frames(pybind11::module_& module);

}  // namespace quelto::frame_utils
