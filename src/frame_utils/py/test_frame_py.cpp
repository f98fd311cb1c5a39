/*
 * Registers the two test-frame functions on the Python module. create_test_frame takes every
 * argument as a plain object that defaults to None. Each one is converted with the argument
 * helpers, so a wrong type or an integer out of range raises an error that names the argument, and
 * None keeps the default. A failed generation becomes ValueError with the error's text, and the
 * frame goes back through share_frame.
 */
#include "ffi_utils/py/py_args.h"
#include "frame_utils/py/frame_utils_py.h"
#include "frame_utils/test_frame.h"
#include "quelto_api_docs.h"
#include "quelto_types/py/quelto_types_py.h"

namespace quelto::frame_utils {
namespace {

namespace pyb = pybind11;
using ffi_utils::py::bool_arg_or;
using ffi_utils::py::float_arg_or;
using ffi_utils::py::int_arg_or;

}  // namespace

void register_test_frames(pyb::module_& module) {
  module.def(
      "create_default_frame", [] { return quelto_types::share_frame(create_default_frame()); },
      py_docs::create_default_frame);
  module.def(
      "create_test_frame",
      [](pyb::object timestamp_seconds, pyb::object timestamp_nanoseconds, pyb::object frame_index,
         pyb::object elevations, pyb::object azimuths, pyb::object range, pyb::object drop_center) {
        TestFrameParams params;
        params.timestamp_seconds = int_arg_or<std::int64_t>(timestamp_seconds, "timestamp_seconds", 0);
        // Checked as i32, so a value beyond that range raises OverflowError instead of wrapping.
        params.timestamp_nanoseconds = int_arg_or<std::int32_t>(timestamp_nanoseconds, "timestamp_nanoseconds", 0);
        params.frame_index = int_arg_or<std::uint32_t>(frame_index, "frame_index", 0);
        // The fallbacks come from a fresh TestFrameParams, so None keeps the struct's grid size
        // and range.
        params.elevations = int_arg_or<std::uint64_t>(elevations, "elevations", params.elevations);
        params.azimuths = int_arg_or<std::uint64_t>(azimuths, "azimuths", params.azimuths);
        // Converted as a double, then narrowed to float.
        params.range_m = static_cast<float>(float_arg_or(range, "range", params.range_m));
        params.drop_center = bool_arg_or(drop_center, "drop_center", false);
        auto frame = generate_test_frame(params);
        if (!frame) throw pyb::value_error(frame.error().to_string());
        return quelto_types::share_frame(std::move(*frame));
      },
      pyb::arg("timestamp_seconds") = pyb::none(), pyb::arg("timestamp_nanoseconds") = pyb::none(),
      pyb::arg("frame_index") = pyb::none(), pyb::arg("elevations") = pyb::none(), pyb::arg("azimuths") = pyb::none(),
      pyb::arg("range") = pyb::none(), pyb::arg("drop_center") = pyb::none(), py_docs::create_test_frame);
}

}  // namespace quelto::frame_utils
