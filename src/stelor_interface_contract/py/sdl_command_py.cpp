/*
 * Exposes SdlCommand and its enumerations to Python through pybind11. Each setter and factory runs
 * the C++ validation and turns a failed Result into ValueError, while the argument helpers raise
 * TypeError for values of the wrong kind. Because the C++ setters return before writing, a
 * rejected assignment leaves the command unchanged. Pickling stores the raw nine-byte image and
 * restores it through command_from_image.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_enum.h"
#include "ffi_utils/py/py_pickle.h"
#include "quelto_api_docs.h"
#include "stelor_interface_contract/py/stelor_interface_contract_py.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_interface_contract {
namespace {

namespace pyb = pybind11;
namespace docs = py_docs::SdlCommand;
using ffi_utils::py::enum_arg;
using ffi_utils::py::float_arg;
using ffi_utils::py::float_arg_or;

// A success returns silently; a failure becomes ValueError carrying the error's text.
void check(const Result<void>& result) {
  if (!result) throw pyb::value_error(result.error().to_string());
}

// Narrows float_arg's result to the float the setters take.
float f32_arg(pyb::object value, const char* name) { return static_cast<float>(float_arg(value, name)); }

// The pickle state is the stored bytes exactly, so a round trip reproduces the image byte for
// byte.
pyb::bytes image_of(const SdlCommand& command) {
  return pyb::bytes(reinterpret_cast<const char*>(command.bytes.data()), command.bytes.size());
}

// Any nine bytes are a command (a heartbeat echoes whatever it holds); a
// state that is not bytes is a TypeError, bytes of another length a ValueError.
SdlCommand command_from_image(pyb::object state) {
  if (!PyBytes_Check(state.ptr())) ffi_utils::py::throw_type_error("state", "expected the 9 bytes of an SdlCommand");
  if (PyBytes_GET_SIZE(state.ptr()) != SdlCommand::kSize) {
    throw pyb::value_error(
        fmt::format("state: an SdlCommand is {} bytes, not {}", SdlCommand::kSize, PyBytes_GET_SIZE(state.ptr())));
  }
  SdlCommand command;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(state.ptr())), SdlCommand::kSize,
              command.bytes.begin());
  return command;
}

}  // namespace

const SdlCommand& sdl_command_arg(pyb::handle value, const char* name) {
  // Checking the type first gives a TypeError naming the argument instead of pybind's generic cast
  // error. The returned reference points into the Python object and is valid only while that
  // object lives.
  if (!pyb::isinstance<SdlCommand>(value)) ffi_utils::py::throw_type_error(name, "expected an SdlCommand");
  return value.cast<const SdlCommand&>();
}

void register_sdl_command(pyb::module_& module) {
  pyb::class_<SdlCommand> binding(module, "SdlCommand", docs::class_doc);
  // req_state reads as SdlState.Unknown when the byte holds no recognised state, so reading never
  // fails, even for an image loaded from arbitrary bytes.
  binding.def(pyb::init<>(), docs::dunder_init)
      .def_property(
          "req_state", [](const SdlCommand& command) { return command.req_state().value_or(SdlState::Unknown); },
          [](SdlCommand& command, pyb::object value) {
            // enum_arg raises TypeError for a non-SdlState; a state that is not host-requestable
            // is rejected by set_req_state and surfaces as ValueError.
            check(command.set_req_state(enum_arg<SdlState>(value, "req_state")));
          },
          docs::req_state)
      .def_property(
          "frame_rate_fps", &SdlCommand::frame_rate_fps,
          [](SdlCommand& command, pyb::object value) {
            // Raises ValueError in linescan mode, where the getter reports the fixed line rate
            // rather than the stored byte.
            check(command.set_frame_rate_fps(f32_arg(value, "frame_rate_fps")));
          },
          docs::frame_rate_fps)
      .def_property(
          "hfov_deg", &SdlCommand::hfov_deg,
          [](SdlCommand& command, pyb::object value) { check(command.set_hfov_deg(f32_arg(value, "hfov_deg"))); },
          docs::hfov_deg)
      .def_property(
          "hfov_center_deg", &SdlCommand::hfov_center_deg,
          [](SdlCommand& command, pyb::object value) {
            check(command.set_hfov_center_deg(f32_arg(value, "hfov_center_deg")));
          },
          docs::hfov_center_deg)
      .def_property(
          "ramp_bandwidth_ghz", &SdlCommand::ramp_bandwidth_ghz,
          [](SdlCommand& command, pyb::object value) {
            check(command.set_ramp_bandwidth_ghz(f32_arg(value, "ramp_bandwidth_ghz")));
          },
          docs::ramp_bandwidth_ghz)
      .def_property_readonly("ramp_length", &SdlCommand::ramp_length, docs::ramp_length)
      .def_property_readonly("is_linescan", &SdlCommand::is_linescan, docs::is_linescan)
      .def(
          "configure",
          [](SdlCommand& command, pyb::object req_state, pyb::object frame_rate_fps, pyb::object hfov_deg,
             pyb::object hfov_center_deg, pyb::object ramp_bandwidth_ghz) {
            // Python cannot choose the ramp length: every call writes V16_384us. When hfov_deg
            // quantizes to zero, frame_rate_fps is only converted to a float and is never
            // range-checked.
            check(command.configure(enum_arg<SdlState>(req_state, "req_state"), SdlRampLength::V16_384us,
                                    f32_arg(frame_rate_fps, "frame_rate_fps"), f32_arg(hfov_deg, "hfov_deg"),
                                    f32_arg(hfov_center_deg, "hfov_center_deg"),
                                    f32_arg(ramp_bandwidth_ghz, "ramp_bandwidth_ghz")));
          },
          pyb::arg("req_state"), pyb::arg("frame_rate_fps"), pyb::arg("hfov_deg"), pyb::arg("hfov_center_deg"),
          pyb::arg("ramp_bandwidth_ghz"), docs::configure)
      .def_static(
          "linescan",
          [](pyb::object req_state, pyb::object ramp_bandwidth_ghz, pyb::object hfov_center_deg) {
            // A None hfov_center_deg becomes 0.0 degrees through float_arg_or; the ramp length is
            // again fixed at V16_384us.
            auto command =
                SdlCommand::linescan(enum_arg<SdlState>(req_state, "req_state"), SdlRampLength::V16_384us,
                                     static_cast<float>(float_arg_or(hfov_center_deg, "hfov_center_deg", 0.0)),
                                     f32_arg(ramp_bandwidth_ghz, "ramp_bandwidth_ghz"));
            if (!command) throw pyb::value_error(command.error().to_string());
            // Returned by value, so Python receives a new SdlCommand object.
            return *command;
          },
          pyb::arg("req_state"), pyb::arg("ramp_bandwidth_ghz"), pyb::arg("hfov_center_deg") = pyb::none(),
          docs::linescan)
      .def(
          "__eq__",
          [](const SdlCommand& self, pyb::object other) -> pyb::object {
            // Returning NotImplemented rather than False lets Python try the other operand's
            // __eq__ before falling back to identity.
            if (!pyb::isinstance<SdlCommand>(other)) return pyb::reinterpret_borrow<pyb::object>(Py_NotImplemented);
            // Compares the whole nine-byte image, not the decoded properties.
            return pyb::bool_(other.cast<const SdlCommand&>().bytes == self.bytes);
          },
          pyb::arg("other"), docs::dunder_eq)
      .def(
          "__copy__", [](const SdlCommand& self) { return self; }, docs::dunder_copy)
      .def(
          "__deepcopy__", [](const SdlCommand& self, pyb::object) { return self; }, pyb::arg("memo"),
          docs::dunder_deepcopy)
      .def("__repr__", &SdlCommand::to_string, docs::dunder_repr);
  ffi_utils::py::def_pickle(binding, &image_of, &command_from_image, docs::dunder_getstate, docs::dunder_setstate);
}

// Registers DspFrameStartToggle, SdlRampLength and SdlState under their C++ names, each with its
// docs string.
void register_sdl_enums(pyb::module_& module) {
  using ffi_utils::py::bind_enum;
  bind_enum<DspFrameStartToggle>(module, "DspFrameStartToggle", py_docs::DspFrameStartToggle::class_doc, 0, 1);
  bind_enum<SdlRampLength>(module, "SdlRampLength", py_docs::SdlRampLength::class_doc, 0, 2);
  bind_enum<SdlState>(module, "SdlState", py_docs::SdlState::class_doc, 0, 15);
}

}  // namespace quelto::stelor_interface_contract
