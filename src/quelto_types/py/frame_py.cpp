/*
 * Binds QueltoFrame to Python. Each Python object wraps a shared pointer to an immutable frame
 * made by share_frame, and every accessor goes through PyQueltoFrame::get, which raises when no
 * frame is held. Points leave as new NumPy matrices filled with the interpreter lock released, or
 * as a read-only structured view over the frame's memory. Matrix arguments come in through
 * points_arg and points_from_rows. Pickling stores the C meta and raw point bytes, and unpickling
 * checks them before building a new frame.
 */
#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_enum.h"
#include "ffi_utils/py/py_pickle.h"
#include "quelto_api_docs.h"
#include "quelto_types/c_records.h"
#include "quelto_types/point_rows.h"
#include "quelto_types/py/quelto_types_py.h"

namespace quelto::quelto_types {
namespace {

namespace pyb = pybind11;
namespace docs = py_docs::QueltoFrame;
using ffi_utils::py::bool_arg_or;
using ffi_utils::py::enum_arg_or;
using ffi_utils::py::int_arg_or;

// describe appends this when the frame has no sensor state, in place of the device, SDL and
// host-state lines.
constexpr const char* kNoStateText =
    "\n  NO SENSOR STATE — none was recorded for this frame.\n  Points are real; health, calibration, SDL and "
    "time-sync are not\n  available, and device identity and timestamps may be unset.";

// c_style makes arrays C-contiguous and row-major, so their data can be handled as a flat rows x
// columns buffer.
template <class T>
using Array = pyb::array_t<T, pyb::array::c_style>;

// A new array of rows x columns filled by `fill` without the interpreter lock.
template <class T, class Fill>
Array<T> matrix(std::size_t rows, std::size_t columns, Fill&& fill) {
  // The array is allocated while the lock is held; only the filling runs unlocked, so fill must
  // not touch Python objects.
  Array<T> array({static_cast<pyb::ssize_t>(rows), static_cast<pyb::ssize_t>(columns)});
  const std::span<T> out(array.mutable_data(), rows * columns);
  {
    // Lets other Python threads run while a large frame is converted; the lock is taken back when
    // this scope closes, before the array is returned.
    pyb::gil_scoped_release unlocked;
    fill(out);
  }
  return array;
}

// The points of an N x 12 float64 matrix argument.
std::vector<PointDataV1> points_arg(pyb::object value, pyb::object cartesian) {
  const bool in_cartesian = bool_arg_or(cartesian, "cartesian", false);
  // ensure converts the argument to a C-contiguous float64 array, or yields a null array when it
  // cannot, e.g. for a non-numeric object.
  const auto array = Array<double>::ensure(value);
  if (!array) ffi_utils::py::throw_type_error("matrix", "expected a float64 array of shape (N, 12)");
  // Needed before shape(1) is read, since a 1-D array has no second dimension.
  if (array.ndim() != 2) {
    throw pyb::value_error(
        fmt::format("matrix must be a 2-dimensional array (the points() layout), got {} dimensions", array.ndim()));
  }
  const auto columns = static_cast<std::size_t>(array.shape(1));
  // points_from_rows checks the column count. A contiguous 2-D array's size is always a multiple
  // of its column count, which meets that function's precondition.
  auto points =
      points_from_rows(std::span(array.data(), static_cast<std::size_t>(array.size())), columns, in_cartesian);
  // The Result's message, including any "matrix row n" prefix, becomes the ValueError text.
  if (!points) throw pyb::value_error(points.error().to_string());
  return std::move(*points);
}

// Copies the views into owned strings so that pybind11 returns a Python list of str.
std::vector<std::string> names(std::span<const std::string_view> columns) { return {columns.begin(), columns.end()}; }

// NumPy's form of PointDataV1: the same 36 bytes under the column names.
pyb::object point_record_dtype() {
  static_assert(sizeof(PointDataV1) == 36);
  // Made once and kept for the life of the process.
  static PyObject* dtype = [] {
    // Default packing gives offsets 0,4,...,20 for the floats, then 24, 28, 30, 32, 33 and 34,
    // totalling 36, which matches PointDataV1's checked layout.
    constexpr const char* kFormats[kPointColumns] = {"<f4", "<f4", "<f4", "<f4", "<f4", "<f4",
                                                     "<u4", "<u2", "<u2", "u1",  "u1",  "<u2"};
    const auto columns = point_column_names(false);
    pyb::list fields;
    for (std::size_t i = 0; i < kPointColumns; ++i)
      fields.append(pyb::make_tuple(std::string(columns[i]), kFormats[i]));
    return pyb::module_::import("numpy").attr("dtype")(fields).release().ptr();
  }();
  // Borrowing adds a reference for the caller and leaves the static one intact.
  return pyb::reinterpret_borrow<pyb::object>(dtype);
}

// The frame's stored points as a read-only structured array over the frame's
// own memory; the array keeps `owner`, the Python frame, alive.
pyb::array point_records(const QueltoFrame& frame, pyb::handle owner) {
  const auto dtype = pyb::reinterpret_borrow<pyb::dtype>(point_record_dtype());
  const auto points = frame.points();
  // An empty frame gets an owned zero-length array instead of a view, since an empty span has no
  // memory to view.
  pyb::array records = points.empty() ? pyb::array(dtype, {pyb::ssize_t{0}}, {pyb::ssize_t{sizeof(PointDataV1)}})
                                      : pyb::array(dtype, {static_cast<pyb::ssize_t>(points.size())},
                                                   {pyb::ssize_t{sizeof(PointDataV1)}}, points.data(), owner);
  // The view is read-only because the frame is shared and immutable; a write through it would
  // change every holder.
  records.attr("flags").attr("writeable") = false;
  return records;
}

// A frame as pickle keeps it: its C meta and its points, as bytes.
pyb::tuple state_of(const QueltoFrame& frame) {
  // The point count goes into the meta so that frame_from_state can check it against the point
  // bytes.
  const ::QueltoFrameMeta meta = to_c_meta(frame.meta(), frame.n_points());
  const auto points = frame.points();
  // The points are dumped as their in-memory 36-byte records, in the same layout the structured
  // dtype describes.
  return pyb::make_tuple(pyb::bytes(reinterpret_cast<const char*>(&meta), sizeof meta),
                         pyb::bytes(reinterpret_cast<const char*>(points.data()), points.size_bytes()));
}

// The frame a pickled state holds. A state of another shape is a TypeError;
// bytes of the wrong length, or a meta no frame has (its point count not
// that of the points, an unknown provenance, nanoseconds of a whole second or
// more), a ValueError: no state makes an invalid frame.
QueltoFrame frame_from_state(pyb::handle state) {
  // PyTuple_GET_ITEM and the PyBytes macros are unchecked, so they are used only after these type
  // checks pass.
  if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 2 ||
      !PyBytes_Check(PyTuple_GET_ITEM(state.ptr(), 0)) || !PyBytes_Check(PyTuple_GET_ITEM(state.ptr(), 1))) {
    ffi_utils::py::throw_type_error("state", "expected the (meta, points) bytes of a QueltoFrame");
  }
  const pyb::handle meta_bytes = PyTuple_GET_ITEM(state.ptr(), 0);
  const pyb::handle point_bytes = PyTuple_GET_ITEM(state.ptr(), 1);
  const auto meta_size = static_cast<std::size_t>(PyBytes_GET_SIZE(meta_bytes.ptr()));
  const auto points_size = static_cast<std::size_t>(PyBytes_GET_SIZE(point_bytes.ptr()));
  // The sizes are checked before any copy, so memcpy never reads past either bytes object.
  if (meta_size != sizeof(::QueltoFrameMeta)) {
    throw pyb::value_error(
        fmt::format("state: the meta of a QueltoFrame is {} bytes, not {}", sizeof(::QueltoFrameMeta), meta_size));
  }
  if (points_size % sizeof(PointDataV1) != 0) {
    throw pyb::value_error(fmt::format("state: {} bytes of points are no whole number of {}-byte points", points_size,
                                       sizeof(PointDataV1)));
  }
  ::QueltoFrameMeta meta;
  // Copying into a local avoids assuming anything about the alignment of the bytes buffer.
  std::memcpy(&meta, PyBytes_AS_STRING(meta_bytes.ptr()), sizeof meta);
  const std::size_t n_points = points_size / sizeof(PointDataV1);
  if (meta.n_points != n_points) {
    throw pyb::value_error(fmt::format("state: the meta counts {} points, the points are {}", meta.n_points, n_points));
  }
  // Only provenance values 0..2 are accepted; any other value raises here.
  if (meta.state_provenance > 2) {
    throw pyb::value_error(fmt::format("state: unknown state provenance {}", meta.state_provenance));
  }
  // Rejects a nanosecond field of 1'000'000'000 or more, which would otherwise denote a second or
  // more.
  if (meta.timestamp_nanoseconds >= 1'000'000'000u) {
    throw pyb::value_error(fmt::format("state: {} nanoseconds are a second or more", meta.timestamp_nanoseconds));
  }
  // The points get fresh storage, so the frame keeps no reference to the pickled bytes.
  std::vector<PointDataV1> points(n_points);
  // The copy is skipped for zero points, where data() may give no buffer.
  if (!points.empty())
    std::memcpy(static_cast<void*>(points.data()), PyBytes_AS_STRING(point_bytes.ptr()), points_size);
  return QueltoFrame(from_c_meta(meta), std::move(points));
}

// The same immutable frame, shared once more.
PyQueltoFrame shared_again(const PyQueltoFrame& self) {
  // Called only for its check, so a frame-less object raises a TypeError here; the result is
  // discarded.
  self.get();  // refuses an object without a frame
  // Copying the wrapper copies the shared_ptr, so both Python objects point at the same frame.
  return self;
}

std::string repr_of(const QueltoFrame& frame) {
  return fmt::format("QueltoFrame(frame_index={}, n_points={}, n_valid_points={}, timestamp={:.6f}, device_id={})",
                     frame.frame_index(), frame.n_points(), frame.n_valid_points(), frame.timestamp(),
                     frame.device_id());
}

}  // namespace

// Each frame handed to Python is made const behind a shared_ptr, which lets copies share it.
PyQueltoFrame share_frame(QueltoFrame frame) { return {std::make_shared<const QueltoFrame>(std::move(frame))}; }

// Zero-fills the storage so that an object allocated without a constructor, as __new__ alone does,
// reads as holding no frame in get().
void* PyQueltoFrame::operator new(std::size_t size) {
  void* memory = ::operator new(size);
  std::memset(memory, 0, size);
  return memory;
}

// Paired with the custom operator new, so allocation and release both go through the global
// functions.
void PyQueltoFrame::operator delete(void* memory) noexcept { ::operator delete(memory); }

const QueltoFrame& PyQueltoFrame::get() const {
  if (!frame) throw pyb::type_error("QueltoFrame holds no frame: it was made by __new__ without __setstate__");
  return *frame;
}

// Checking the type first raises a TypeError naming the parameter and the actual type, instead of
// pybind11's generic cast error.
const PyQueltoFrame& frame_arg(pyb::handle value, const char* name) {
  if (!pyb::isinstance<PyQueltoFrame>(value)) {
    ffi_utils::py::throw_type_error(
        name, fmt::format("'{}' object is not an instance of 'QueltoFrame'", ffi_utils::py::type_name_of(value)));
  }
  return value.cast<const PyQueltoFrame&>();
}

void register_quelto_frame(pyb::module_& module) {
  using Frame = PyQueltoFrame;
  pyb::class_<Frame> binding(module, "QueltoFrame", docs::class_doc);
  // The no-argument constructor wraps a default, empty frame.
  binding.def(pyb::init([] { return share_frame(QueltoFrame{}); }), docs::dunder_init)
      .def_property_readonly(
          "n_points", [](const Frame& self) { return self.get().n_points(); }, docs::n_points)
      .def_property_readonly(
          "n_valid_points", [](const Frame& self) { return self.get().n_valid_points(); }, docs::n_valid_points)
      .def_property_readonly(
          "frame_index", [](const Frame& self) { return self.get().frame_index(); }, docs::frame_index)
      .def_property_readonly(
          "timestamp", [](const Frame& self) { return self.get().timestamp(); }, docs::timestamp)
      .def_property_readonly(
          "timestamp_seconds", [](const Frame& self) { return self.get().timestamp_seconds(); },
          docs::timestamp_seconds)
      .def_property_readonly(
          "timestamp_nanoseconds", [](const Frame& self) { return self.get().timestamp_nanoseconds(); },
          docs::timestamp_nanoseconds)
      .def_property_readonly(
          "device_id", [](const Frame& self) { return self.get().device_id(); }, docs::device_id)
      .def_property_readonly(
          "carries_state", [](const Frame& self) { return self.get().carries_state(); }, docs::carries_state)
      .def(
          "points",
          [](const Frame& self, pyb::object cartesian) {
            // An omitted or None cartesian means the spherical columns.
            const bool in_cartesian = bool_arg_or(cartesian, "cartesian", false);
            // row_count sizes the matrix first, and fill_points then writes that many rows while
            // the lock is released.
            return matrix<double>(self.get().row_count(PointRows::All), kPointColumns, [&](std::span<double> out) {
              self.get().fill_points(out, PointRows::All, in_cartesian);
            });
          },
          pyb::arg("cartesian") = pyb::none(), docs::points)
      .def(
          "valid_points",
          [](const Frame& self, pyb::object cartesian) {
            const bool in_cartesian = bool_arg_or(cartesian, "cartesian", false);
            // Same as points, but row_count and fill_points both use ValidOnly, so the matrix
            // holds only points with drop_reason kValidPoint.
            return matrix<double>(
                self.get().row_count(PointRows::ValidOnly), kPointColumns,
                [&](std::span<double> out) { self.get().fill_points(out, PointRows::ValidOnly, in_cartesian); });
          },
          pyb::arg("cartesian") = pyb::none(), docs::valid_points)
      .def(
          "xyz",
          [](const Frame& self) {
            // float32 output with three columns x, y, z, unlike the float64 points matrix.
            return matrix<float>(self.get().row_count(PointRows::All), 3,
                                 [&](std::span<float> out) { self.get().fill_xyz(out, PointRows::All); });
          },
          docs::xyz)
      .def(
          "valid_xyz",
          [](const Frame& self) {
            return matrix<float>(self.get().row_count(PointRows::ValidOnly), 3,
                                 [&](std::span<float> out) { self.get().fill_xyz(out, PointRows::ValidOnly); });
          },
          docs::valid_xyz)
      .def(
          "xyzv",
          [](const Frame& self) {
            return matrix<float>(self.get().row_count(PointRows::All), 4,
                                 [&](std::span<float> out) { self.get().fill_xyzv(out, PointRows::All); });
          },
          docs::xyzv)
      .def(
          "valid_xyzv",
          [](const Frame& self) {
            return matrix<float>(self.get().row_count(PointRows::ValidOnly), 4,
                                 [&](std::span<float> out) { self.get().fill_xyzv(out, PointRows::ValidOnly); });
          },
          docs::valid_xyzv)
      .def(
          "valid_mask",
          [](const Frame& self) {
            // Unlike the matrices, the mask is filled while the lock is still held.
            Array<bool> mask(static_cast<pyb::ssize_t>(self.get().n_points()));
            self.get().fill_valid_mask(std::span(mask.mutable_data(), self.get().n_points()));
            return mask;
          },
          docs::valid_mask)
      .def(
          "point_records", [](pyb::object self) { return point_records(self.cast<const Frame&>().get(), self); },
          docs::point_records)
      .def_static(
          "points_columns",
          [](pyb::object cartesian) {
            // A static method, so the column names can be read without a frame.
            const auto columns = point_column_names(bool_arg_or(cartesian, "cartesian", false));
            return names(columns);
          },
          pyb::arg("cartesian") = pyb::none(), docs::points_columns)
      .def_static(
          "xyz_columns", [] { return names(kXyzColumns); }, docs::xyz_columns)
      .def_static(
          "xyzv_columns", [] { return names(kXyzvColumns); }, docs::xyzv_columns)
      .def(
          "sensor_state", [](const Frame& self) { return self.get().sensor_state(); }, docs::sensor_state)
      .def(
          "host_state", [](const Frame& self) { return self.get().host_state(); }, docs::host_state)
      .def(
          "state_payload",
          [](const Frame& self) -> std::optional<pyb::bytes> {
            // Returns None when the frame holds no state payload.
            const auto payload = self.get().state_payload();
            if (!payload) return std::nullopt;
            return pyb::bytes(reinterpret_cast<const char*>(payload->data()), payload->size());
          },
          docs::state_payload)
      .def(
          "describe",
          [](const Frame& self) {
            std::string text = repr_of(self.get());
            const auto state = self.get().sensor_state();
            // A frame without sensor state stops after the repr line plus the no-state text.
            if (!state) return text + kNoStateText;
            // With state, three indented lines follow for device, SDL and host state. The host
            // state is dereferenced here, relying on it being present whenever sensor state is.
            return fmt::format("{}\n  {}\n  {}\n  {}", text, repr_of(state->device), repr_of(state->sdl),
                               repr_of(*self.get().host_state()));
          },
          docs::describe)
      .def(
          "with_points",
          [](const Frame& self, pyb::object matrix, pyb::object cartesian) {
            // Builds a new shared frame from the parsed matrix; the original frame is not changed.
            return share_frame(self.get().with_points(points_arg(matrix, cartesian)));
          },
          pyb::arg("matrix"), pyb::arg("cartesian") = pyb::none(), docs::with_points)
      .def(
          "with_sdl",
          [](const Frame& self, pyb::object sdl) {
            // with_sdl returns a Result, and its error becomes a ValueError.
            auto edited = self.get().with_sdl(stelor_interface_contract::sdl_command_arg(sdl, "sdl"));
            if (!edited) throw pyb::value_error(edited.error().to_string());
            return share_frame(std::move(*edited));
          },
          pyb::arg("sdl"), docs::with_sdl)
      .def_static(
          "synthetic",
          [](pyb::object matrix, pyb::object source, pyb::object timestamp_seconds, pyb::object timestamp_nanoseconds,
             pyb::object frame_index, pyb::object cartesian) {
            // The defaults are source Unknown, time 0 s 0 ns and frame index 0. The timestamps are
            // read as int64, and synthetic may reject the values, giving a ValueError.
            auto frame =
                QueltoFrame::synthetic(points_arg(matrix, cartesian), enum_arg_or(source, "source", ProductId::Unknown),
                                       int_arg_or<std::int64_t>(timestamp_seconds, "timestamp_seconds", 0),
                                       int_arg_or<std::int64_t>(timestamp_nanoseconds, "timestamp_nanoseconds", 0),
                                       int_arg_or<std::uint32_t>(frame_index, "frame_index", 0));
            if (!frame) throw pyb::value_error(frame.error().to_string());
            return share_frame(std::move(*frame));
          },
          pyb::arg("matrix"), pyb::arg("source") = pyb::none(), pyb::arg("timestamp_seconds") = pyb::none(),
          pyb::arg("timestamp_nanoseconds") = pyb::none(), pyb::arg("frame_index") = pyb::none(),
          pyb::arg("cartesian") = pyb::none(), docs::synthetic)
      .def_static(
          "stateless",
          [](pyb::object matrix, pyb::object source, pyb::object serial_number, pyb::object timestamp_seconds,
             pyb::object timestamp_nanoseconds, pyb::object frame_index, pyb::object cartesian) {
            // No Result is checked here: unlike synthetic, stateless returns a frame directly and
            // takes a serial_number that defaults to 0.
            return share_frame(
                QueltoFrame::stateless(points_arg(matrix, cartesian), enum_arg_or(source, "source", ProductId::Unknown),
                                       int_arg_or<std::uint32_t>(serial_number, "serial_number", 0),
                                       int_arg_or<std::int64_t>(timestamp_seconds, "timestamp_seconds", 0),
                                       int_arg_or<std::int64_t>(timestamp_nanoseconds, "timestamp_nanoseconds", 0),
                                       int_arg_or<std::uint32_t>(frame_index, "frame_index", 0)));
          },
          pyb::arg("matrix"), pyb::arg("source") = pyb::none(), pyb::arg("serial_number") = pyb::none(),
          pyb::arg("timestamp_seconds") = pyb::none(), pyb::arg("timestamp_nanoseconds") = pyb::none(),
          pyb::arg("frame_index") = pyb::none(), pyb::arg("cartesian") = pyb::none(), docs::stateless)
      // Frames are immutable: a copy may share the frame.
      .def("__copy__", &shared_again, docs::dunder_copy)
      .def(
          "__deepcopy__", [](const Frame& self, pyb::object) { return shared_again(self); }, pyb::arg("memo"),
          docs::dunder_deepcopy)
      .def(
          "__repr__", [](const Frame& self) { return repr_of(self.get()); }, docs::dunder_repr);
  // Pickling saves the two byte strings from state_of, and restoring goes through frame_from_state
  // into a new shared frame.
  ffi_utils::py::def_pickle(
      binding, [](const Frame& self) { return state_of(self.get()); },
      [](pyb::object state) { return share_frame(frame_from_state(state)); }, docs::dunder_getstate,
      docs::dunder_setstate);
}

}  // namespace quelto::quelto_types
