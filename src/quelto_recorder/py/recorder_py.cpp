/*
 * Exposes the recorder to Python as QueltoRecorder and RecordStatus. make_recorder turns keyword
 * arguments into a RecorderConfig, with None meaning no limit, and creates the core recorder.
 * PyQueltoRecorder holds that recorder until finalize. It copies the frame count, split count and
 * file path after creation and after each recorded frame, so the read-only properties still answer
 * once finalize drops the recorder. record_frame returns a PyRecordStatus, whose Python methods
 * and class constants index kStatusNames by status number. Failures are raised through
 * throw_os_error.
 */
#include <fmt/format.h>

#include <memory>
#include <string>

#include "ffi_utils/py/py_args.h"
#include "quelto_api_docs.h"
#include "quelto_recorder/py/quelto_recorder_py.h"
#include "quelto_recorder/quelto_recorder.h"
#include "quelto_types/py/quelto_types_py.h"

namespace quelto::quelto_recorder {
namespace {

namespace pyb = pybind11;
using ffi_utils::py::bool_arg_or;
using ffi_utils::py::int_arg;
using ffi_utils::py::throw_os_error;

// RecordStatus: compares only with itself, prints as "ok", has no number.
struct PyRecordStatus {
  RecordStatus status;
};

// Each status's str() and its constant's name, by status number.
struct StatusNames {
  std::string_view word;
  std::string_view constant;
};
// Indexed by the RecordStatus value, so the entries must follow that enum's numbering.
constexpr StatusNames kStatusNames[] = {{"ok", "OK"}, {"split", "SPLIT"}, {"stop", "STOP"}};

const StatusNames& names_of(RecordStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

// The Python recorder: the core recorder until finalize, then the final counts.
struct PyQueltoRecorder {
  std::unique_ptr<QueltoRecorder> recorder;
  std::uint32_t frames_recorded = 0;
  std::uint32_t split_count = 0;
  std::string current_file_path;

  // Reads from recorder, so it may only run while recorder is set.
  void remember_counts() {
    frames_recorded = recorder->frames_recorded();
    split_count = recorder->split_count();
    current_file_path = recorder->current_file_path();
  }
  void finalize() {
    // After the first call recorder is null, so a second finalize, including the one from
    // __exit__, does nothing.
    if (!recorder) return;
    // Counts are copied first because the recorder is dropped right after finalizing.
    remember_counts();
    const auto finalized = recorder->finalize();
    // The recorder is dropped before any error is raised, so a failed finalize still leaves the
    // object inactive.
    recorder.reset();
    if (!finalized) {
      throw_os_error(fmt::format("Failed to finalize: {}", finalized.error().to_string()), finalized.error(),
                     current_file_path);
    }
  }
};

template <class Int>
std::optional<Int> limit_arg(pyb::handle value, const char* name) {
  // Only None means no limit here; any other value, 0 included, goes through int_arg.
  if (value.is_none()) return std::nullopt;
  return int_arg<Int>(value, name);
}

std::optional<std::uint64_t> size_arg(pyb::handle value, const char* name) {
  const auto mib = limit_arg<std::uint64_t>(value, name);
  // Converts MiB to bytes only when a limit was given.
  return mib ? std::optional(mib_to_bytes(*mib)) : std::nullopt;
}

PyQueltoRecorder make_recorder(pyb::object output_path, pyb::object timestamp_filename, pyb::object frames_per_file,
                               pyb::object duration_per_file, pyb::object size_per_file_mb,
                               pyb::object max_total_frames, pyb::object max_total_duration,
                               pyb::object max_total_size_mb, pyb::object overwrite) {
  RecorderConfig config;
  config.output_path = ffi_utils::py::path_arg(output_path, "output_path");
  // Unset flags default to a timestamped filename and no overwrite.
  config.timestamp_filename = bool_arg_or(timestamp_filename, "timestamp_filename", true);
  config.frames_per_file = limit_arg<std::uint32_t>(frames_per_file, "frames_per_file");
  config.duration_per_file = limit_arg<std::uint64_t>(duration_per_file, "duration_per_file");
  config.size_per_file = size_arg(size_per_file_mb, "size_per_file_mb");
  config.max_total_frames = limit_arg<std::uint32_t>(max_total_frames, "max_total_frames");
  config.max_total_duration = limit_arg<std::uint64_t>(max_total_duration, "max_total_duration");
  config.max_total_size = size_arg(max_total_size_mb, "max_total_size_mb");
  config.overwrite = bool_arg_or(overwrite, "overwrite", false);

  // Validated separately only to choose the message. A config failure is raised as its own text,
  // while other creation failures get the "Failed to create recorder" prefix.
  const bool valid = config.validate().has_value();
  auto recorder = QueltoRecorder::create(std::move(config));
  if (!recorder) {
    const std::string text = recorder.error().to_string();
    throw_os_error(valid ? fmt::format("Failed to create recorder: {}", text) : text, recorder.error());
  }
  PyQueltoRecorder made;
  made.recorder = std::move(*recorder);
  // Captured now so the properties read correctly before the first frame.
  made.remember_counts();
  return made;
}

}  // namespace

void register_recorder(pyb::module_& module) {
  namespace docs = py_docs::QueltoRecorder;
  pyb::class_<PyQueltoRecorder>(module, "QueltoRecorder", docs::class_doc)
      .def(pyb::init(&make_recorder), pyb::arg("output_path"), pyb::arg("timestamp_filename") = pyb::none(),
           pyb::arg("frames_per_file") = pyb::none(), pyb::arg("duration_per_file") = pyb::none(),
           pyb::arg("size_per_file_mb") = pyb::none(), pyb::arg("max_total_frames") = pyb::none(),
           pyb::arg("max_total_duration") = pyb::none(), pyb::arg("max_total_size_mb") = pyb::none(),
           pyb::arg("overwrite") = pyb::none(), docs::dunder_init)
      .def(
          "record_frame",
          [](PyQueltoRecorder& self, pyb::object frame) {
            // The frame argument is converted before the finalized check, so a bad argument is
            // reported even on a finalized recorder.
            const auto& recorded = quelto_types::frame_arg(frame, "frame");
            if (!self.recorder) throw_os_error("Recorder has already been finalized");
            const auto status = self.recorder->record_frame(recorded.get());
            if (!status) {
              throw_os_error(fmt::format("Failed to record frame: {}", status.error().to_string()), status.error(),
                             self.recorder->current_file_path());
            }
            // Refreshed after every successful record, including frames that split the file or
            // return Stop.
            self.remember_counts();
            return PyRecordStatus{*status};
          },
          pyb::arg("frame"), docs::record_frame)
      .def("finalize", &PyQueltoRecorder::finalize, docs::finalize)
      .def_property_readonly(
          "frames_recorded", [](const PyQueltoRecorder& self) { return self.frames_recorded; }, docs::frames_recorded)
      .def_property_readonly(
          "split_count", [](const PyQueltoRecorder& self) { return self.split_count; }, docs::split_count)
      .def_property_readonly(
          "current_file_path", [](const PyQueltoRecorder& self) { return self.current_file_path; },
          docs::current_file_path)
      .def_property_readonly(
          "is_active", [](const PyQueltoRecorder& self) { return self.recorder != nullptr; }, docs::is_active)
      .def(
          "__enter__", [](pyb::object self) { return self; }, docs::dunder_enter)
      .def(
          "__exit__",
          [](PyQueltoRecorder& self, pyb::object, pyb::object, pyb::object) {
            // Finalizes on leaving the with block. Returning false lets any exception from the
            // block propagate.
            self.finalize();
            return false;
          },
          pyb::arg("exc_type"), pyb::arg("exc_val"), pyb::arg("exc_tb"), docs::dunder_exit)
      .def(
          "__repr__",
          [](const PyQueltoRecorder& self) {
            if (!self.recorder) return std::string("QueltoRecorder(active=false)");
            return fmt::format("QueltoRecorder(frames_recorded={}, split_count={}, active=true)", self.frames_recorded,
                               self.split_count);
          },
          docs::dunder_repr);

  auto status = pyb::class_<PyRecordStatus>(module, "RecordStatus", py_docs::RecordStatus::class_doc);
  status
      .def(
          "__str__", [](const PyRecordStatus& self) { return std::string(names_of(self.status).word); },
          py_docs::RecordStatus::dunder_str)
      .def(
          "__repr__",
          [](const PyRecordStatus& self) { return fmt::format("RecordStatus.{}", names_of(self.status).constant); },
          py_docs::RecordStatus::dunder_repr)
      .def(
          "__eq__",
          [](const PyRecordStatus& self, pyb::object other) -> pyb::object {
            // Returning NotImplemented for other types lets Python try the other operand and then
            // fall back to identity, so comparing with an integer gives False.
            if (!pyb::isinstance<PyRecordStatus>(other)) return pyb::reinterpret_borrow<pyb::object>(Py_NotImplemented);
            return pyb::bool_(other.cast<const PyRecordStatus&>().status == self.status);
          },
          pyb::arg("other"), py_docs::RecordStatus::dunder_eq)
      .def(
          "__ne__",
          [](const PyRecordStatus& self, pyb::object other) -> pyb::object {
            if (!pyb::isinstance<PyRecordStatus>(other)) return pyb::reinterpret_borrow<pyb::object>(Py_NotImplemented);
            return pyb::bool_(other.cast<const PyRecordStatus&>().status != self.status);
          },
          pyb::arg("other"), py_docs::RecordStatus::dunder_ne)
      .def(
          "__hash__", [](const PyRecordStatus& self) { return static_cast<int>(self.status); },
          py_docs::RecordStatus::dunder_hash);
  // Each constant is a PyRecordStatus set as a class attribute under its kStatusNames name. Equal
  // statuses hash alike because __hash__ uses the status number.
  for (const RecordStatus value : {RecordStatus::Ok, RecordStatus::Split, RecordStatus::Stop}) {
    status.attr(std::string(names_of(value).constant).c_str()) = PyRecordStatus{value};
  }
}

}  // namespace quelto::quelto_recorder
