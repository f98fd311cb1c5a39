/*
 * Exposes ego velocity and moving-point labels to Python. EgoVelocity becomes a read-only class,
 * and ego_velocity and motion are attached as methods of the already registered QueltoFrame class.
 * Both release the GIL around the C++ work. motion estimates first and returns None, without
 * labelling, whenever there is no estimate.
 */
#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <span>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_repr.h"
#include "quelto_api_docs.h"
#include "quelto_types/py/quelto_types_py.h"
#include "stelor_motion/ego_velocity.h"
#include "stelor_motion/point_motion.h"
#include "stelor_motion/py/stelor_motion_py.h"

namespace quelto::stelor_motion {
namespace {

namespace pyb = pybind11;
using quelto_types::PyQueltoFrame;

// Uses the default settings and turns every NoEstimate reason into None, so Python never learns
// which reason it was.
std::optional<EgoVelocity> estimate_of(const PyQueltoFrame& self) {
  const auto& frame = self.get();
  // The frame reference is taken while the GIL is still held; only the estimate itself runs
  // without it.
  pyb::gil_scoped_release unlocked;
  const auto estimate = estimate_ego_velocity(frame);
  if (!estimate) return std::nullopt;
  return *estimate;
}

float threshold_arg(pyb::handle value) {
  const double threshold = ffi_utils::py::float_arg_or(value, "threshold", kDefaultMovingThresholdMps);
  // Negated comparison so that NaN is refused along with negative values.
  if (!(threshold >= 0.0)) {
    ffi_utils::py::throw_value_error(fmt::format("threshold must be a speed >= 0 in m/s, got {}", threshold));
  }
  return static_cast<float>(threshold);
}

// (compensated velocities, moving mask) for every point of the frame, or
// None when the frame gives no estimate.
pyb::object motion_of(const PyQueltoFrame& self, pyb::handle threshold_value) {
  const float threshold = threshold_arg(threshold_value);
  const auto estimate = estimate_of(self);
  if (!estimate) return pyb::none();
  const auto& frame = self.get();
  // Both numpy arrays are allocated with the GIL held, one element per point, and wrapped as spans
  // of the same length, which meets label_motion's size precondition.
  const auto n = static_cast<pyb::ssize_t>(frame.n_points());
  pyb::array_t<float> compensated(n);
  pyb::array_t<bool> moving(n);
  const std::span compensated_out(compensated.mutable_data(), frame.n_points());
  const std::span moving_out(moving.mutable_data(), frame.n_points());
  {
    // Released only for label_motion, which touches just the C++ frame and the buffers allocated
    // above.
    pyb::gil_scoped_release unlocked;
    // The returned count of moving points is dropped; Python can sum the mask instead.
    label_motion(frame.points(), estimate->velocity_mps, threshold, compensated_out, moving_out);
  }
  return pyb::make_tuple(compensated, moving);
}

std::string repr_of(const EgoVelocity& estimate) {
  using ffi_utils::py::repr_value;
  const auto& [vx, vy, vz] = estimate.velocity_mps;
  return ffi_utils::py::record_repr("EgoVelocity", {{"vx", repr_value(vx)},
                                                    {"vy", repr_value(vy)},
                                                    {"vz", repr_value(vz)},
                                                    {"inlier_share", repr_value(estimate.inlier_share)},
                                                    {"residual_rms_mps", repr_value(estimate.residual_rms_mps)},
                                                    {"n_inliers", repr_value(estimate.n_inliers)},
                                                    {"n_points", repr_value(estimate.n_points)}});
}

// Adds a method to a class registered elsewhere, as class_::def would.
template <class Function, class... Extra>
void add_method(pyb::object cls, const char* name, Function&& function, const Extra&... extra) {
  // Passing the class's current attribute as sibling lets pybind11 chain it as an overload rather
  // than lose it; is_method binds the first parameter as self.
  pyb::cpp_function method(std::forward<Function>(function), pyb::name(name), pyb::is_method(cls),
                           pyb::sibling(pyb::getattr(cls, name, pyb::none())), extra...);
  cls.attr(name) = method;
}

}  // namespace

void register_motion(pyb::module_& module) {
  namespace docs = py_docs::EgoVelocity;
  // The velocity array is split into three separate properties, vx, vy and vz; the other fields
  // are exposed as they are.
  pyb::class_<EgoVelocity>(module, "EgoVelocity", docs::class_doc)
      .def_property_readonly(
          "vx", [](const EgoVelocity& e) { return e.velocity_mps[0]; }, docs::vx)
      .def_property_readonly(
          "vy", [](const EgoVelocity& e) { return e.velocity_mps[1]; }, docs::vy)
      .def_property_readonly(
          "vz", [](const EgoVelocity& e) { return e.velocity_mps[2]; }, docs::vz)
      .def_readonly("inlier_share", &EgoVelocity::inlier_share, docs::inlier_share)
      .def_readonly("residual_rms_mps", &EgoVelocity::residual_rms_mps, docs::residual_rms_mps)
      .def_readonly("n_inliers", &EgoVelocity::n_inliers, docs::n_inliers)
      .def_readonly("n_points", &EgoVelocity::n_points, docs::n_points)
      .def("__repr__", &repr_of, docs::dunder_repr);

  namespace frame_docs = py_docs::QueltoFrame;
  const pyb::object frame_class = module.attr("QueltoFrame");
  add_method(frame_class, "ego_velocity", &estimate_of, frame_docs::ego_velocity);
  // threshold defaults to None, and that value is handed to threshold_arg unchanged.
  add_method(
      frame_class, "motion",
      [](const PyQueltoFrame& self, pyb::object threshold) { return motion_of(self, threshold); },
      pyb::arg("threshold") = pyb::none(), frame_docs::motion);
}

}  // namespace quelto::stelor_motion
