#include <fmt/format.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_repr.h"
#include "ffi_utils/py/py_wait.h"
#include "quelto_api_docs.h"
#include "quelto_playback_base/playback_pacer.h"
#include "quelto_playback_base/py/quelto_playback_base_py.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_types/py/quelto_types_py.h"

namespace quelto::quelto_playback_base {
namespace {

namespace pyb = pybind11;
namespace docs = py_docs::QueltoPlayback;
using ffi_utils::py::bool_arg_or;
using ffi_utils::py::throw_os_error;

// How often a paced wait looks for signals (Ctrl-C) to handle.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// The Python playback: the core reader plus pacing and looping. A paced
// wait releases the interpreter lock, so that other threads run and a signal
// handler that raises (Ctrl-C's KeyboardInterrupt) ends the wait; the frame
// being waited for is then kept and handed out, at once, by the next call.
struct PyQueltoPlayback {
  QueltoPlaybackBase base;
  std::optional<PlaybackPacer> pacer;
  bool loopback;
  bool keep_invalid_points;
  // Read but not yet handed out: its wait was interrupted.
  std::optional<quelto_types::PyQueltoFrame> pending;
  // A call is waiting with the interpreter lock released; no other call may
  // change the object meanwhile.
  bool waiting = false;

  void refuse_while_waiting() const {
    if (waiting) throw std::runtime_error("QueltoPlayback is in use: another thread is waiting in __next__");
  }

  void open(const std::string& path) {
    refuse_while_waiting();
    if (auto opened = base.open_file(path); !opened) throw_os_error(opened.error().to_string(), opened.error(), path);
    pending.reset();
    if (pacer) pacer->clear_anchor();
  }

  void reset() {
    refuse_while_waiting();
    if (auto reset = base.reset(); !reset) throw_os_error(reset.error().to_string(), reset.error());
    pending.reset();
  }

  quelto_types::PyQueltoFrame next() {
    refuse_while_waiting();
    if (!pending) pending = read();
    if (pacer) wait_until_due(base.frame_time_ns());
    return *std::exchange(pending, std::nullopt);
  }

  quelto_types::PyQueltoFrame read() {
    for (;;) {
      const auto frame = base.next_frame();
      // The reader's frame is reused; Python gets its own copy.
      if (frame) return quelto_types::share_frame(**frame);
      if (frame.error().kind != FrameReadErrorKind::EndOfFile) {
        throw_os_error(fmt::format("Error: {}", frame.error().debug_text()));
      }
      // A pass that played nothing ends the iteration, looping or not.
      if (!loopback || base.frames_delivered() == 0) throw pyb::stop_iteration();
      if (auto reset = base.reset(); !reset) throw_os_error(reset.error().to_string(), reset.error());
      if (pacer) pacer->clear_anchor();
    }
  }

  void wait_until_due(std::uint64_t frame_ns) {
    for (auto wait = pacer->wait_for(frame_ns); wait > std::chrono::nanoseconds::zero();
         wait = pacer->wait_for(frame_ns)) {
      waiting = true;
      const bool calm = ffi_utils::py::pause_for(std::min<std::chrono::nanoseconds>(wait, kSignalCheckInterval));
      waiting = false;
      if (!calm) {
        // Resuming after the interruption plays on from this frame at once.
        pacer->clear_anchor();
        throw pyb::error_already_set();
      }
    }
  }
};

PyQueltoPlayback make_playback(pyb::object rate, pyb::object loopback, pyb::object keep_invalid_points) {
  const std::optional<double> requested =
      rate.is_none() ? std::nullopt : std::optional(ffi_utils::py::float_arg(rate, "rate"));
  const bool keep = bool_arg_or(keep_invalid_points, "keep_invalid_points", false);
  PyQueltoPlayback playback{
      QueltoPlaybackBase(keep), std::nullopt, bool_arg_or(loopback, "loopback", false), keep, std::nullopt, false};
  if (const auto pacing = PlaybackPacer::pacing_rate(requested)) playback.pacer.emplace(*pacing);
  return playback;
}

}  // namespace

void register_playback(pyb::module_& module) {
  pyb::class_<PyQueltoPlayback>(module, "QueltoPlayback", docs::class_doc)
      .def(pyb::init(&make_playback), pyb::arg("rate") = pyb::none(), pyb::arg("loopback") = pyb::none(),
           pyb::arg("keep_invalid_points") = pyb::none(), docs::dunder_init)
      .def(
          "open",
          [](PyQueltoPlayback& self, pyb::object file_path) {
            self.open(ffi_utils::py::path_arg(file_path, "file_path"));
          },
          pyb::arg("file_path"), docs::open)
      .def("reset", &PyQueltoPlayback::reset, docs::reset)
      .def(
          "__iter__", [](pyb::object self) { return self; }, docs::dunder_iter)
      .def("__next__", &PyQueltoPlayback::next, docs::dunder_next)
      .def(
          "__enter__", [](pyb::object self) { return self; }, docs::dunder_enter)
      .def(
          "__exit__", [](PyQueltoPlayback&, pyb::object, pyb::object, pyb::object) { return false; },
          pyb::arg("exc_type"), pyb::arg("exc_val"), pyb::arg("exc_tb"), docs::dunder_exit)
      .def_property_readonly(
          "is_open", [](const PyQueltoPlayback& self) { return self.base.is_open(); }, docs::is_open)
      .def_property_readonly(
          "api_version", [](const PyQueltoPlayback& self) { return self.base.api_version_text(); }, docs::api_version)
      .def_property_readonly(
          "frame_index", [](const PyQueltoPlayback& self) { return self.base.frame_index(); }, docs::frame_index)
      .def_property_readonly(
          "frame_timestamp", [](const PyQueltoPlayback& self) { return self.base.frame_time_ns() / 1e9; },
          docs::frame_timestamp)
      .def_property_readonly(
          "rate",
          [](const PyQueltoPlayback& self) -> std::optional<double> {
            return self.pacer ? std::optional(self.pacer->rate()) : std::nullopt;
          },
          docs::rate)
      .def_property_readonly(
          "loopback", [](const PyQueltoPlayback& self) { return self.loopback; }, docs::loopback)
      .def(
          "__repr__",
          [](const PyQueltoPlayback& self) {
            using ffi_utils::py::repr_value;
            const std::string rate = self.pacer ? fmt::format("Some({})", repr_value(self.pacer->rate())) : "None";
            return fmt::format("QueltoPlayback(rate={}, loopback={}, keep_invalid_points={}, is_open={})", rate,
                               repr_value(self.loopback), repr_value(self.keep_invalid_points),
                               repr_value(self.base.is_open()));
          },
          docs::dunder_repr);
}

}  // namespace quelto::quelto_playback_base
