/*
 * Converts Python call arguments into C++ values with messages in the style of Python's own
 * conversions: TypeError for a wrong type, OverflowError for a number outside the target range,
 * and ValueError for a path holding a NUL. Integers go through __index__ and are then checked
 * against bounds the caller gives. Paths go through os.fspath and the file system encoding. The
 * OSError raisers pass an errno so that Python picks the matching subclass.
 */
#include "ffi_utils/py/py_args.h"

#include <fmt/format.h>

#include "ffi_utils/path_text.h"

namespace quelto::ffi_utils::py {
namespace {

// The type's __name__ without its module, so numpy.bool_ shows as bool_.
std::string type_name(pyb::handle value) { return pyb::str(pyb::type::handle_of(value).attr("__name__")); }

// Python's bool and NumPy's.
bool is_bool(pyb::handle value) { return PyBool_Check(value.ptr()) || type_name(value) == "bool_"; }

// The argument as a Python int, through __index__ (so numpy integers and
// integer enumerations qualify; floats, strings and bools do not: a flag
// given for a number is a mistake, not a 0 or 1).
pyb::int_ as_index(pyb::handle value, const char* name) {
  // Checked before PyNumber_Index, since Python's bool is an int subclass and would otherwise pass
  // as 0 or 1.
  if (is_bool(value)) {
    throw_type_error(name, fmt::format("'{}' object cannot be interpreted as an integer", type_name(value)));
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    // The error PyNumber_Index set is dropped, so that only the TypeError below is raised.
    PyErr_Clear();
    throw_type_error(name, fmt::format("'{}' object cannot be interpreted as an integer", type_name(value)));
  }
  // PyNumber_Index returns a new reference, which the int_ takes over.
  return pyb::reinterpret_steal<pyb::int_>(index);
}

std::string text_of(const pyb::int_& number) { return pyb::str(pyb::handle(number)); }

// A message as str; bytes of a path that are not UTF-8 show as U+FFFD rather
// than turning the error into a UnicodeDecodeError.
pyb::str lenient_text(const std::string& text) {
  return pyb::reinterpret_steal<pyb::str>(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "replace"));
}

}  // namespace

void throw_type_error(const char* name, const std::string& what) {
  throw pyb::type_error(fmt::format("argument '{}': {}", name, what));
}

void throw_overflow_error(const char* name, const std::string& value, const char* type) {
  // The error is set on the Python side first, and error_already_set carries it unchanged to the
  // caller.
  PyErr_SetString(PyExc_OverflowError, fmt::format("argument '{}': {} does not fit in {}", name, value, type).c_str());
  throw pyb::error_already_set();
}

std::int64_t signed_arg(pyb::handle value, const char* name, std::int64_t low, std::int64_t high, const char* type) {
  const pyb::int_ index = as_index(value, name);
  int overflow = 0;
  // overflow turns nonzero for a value outside long long without setting a Python error; the
  // bounds then narrow the result to the target type, so that 300 with high 255 raises "300 does
  // not fit in" the named type.
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || number < low || number > high) throw_overflow_error(name, text_of(index), type);
  return number;
}

std::uint64_t unsigned_arg(pyb::handle value, const char* name, std::uint64_t high, const char* type) {
  const pyb::int_ index = as_index(value, name);
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.ptr());
  // -1 is also a valid result, so only a pending Python error marks a failure.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();  // negative or above 64 bits
    throw_overflow_error(name, text_of(index), type);
  }
  if (number > high) throw_overflow_error(name, text_of(index), type);
  return number;
}

double float_arg(pyb::handle value, const char* name) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    throw_type_error(name, fmt::format("must be real number, not {}", type_name(value)));
  }
  // Takes anything with __float__ or __index__, such as ints and numpy floats.
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw_type_error(name, fmt::format("must be real number, not {}", type_name(value)));
  }
  return number;
}

bool bool_arg(pyb::handle value, const char* name) {
  // True and False are singletons, so identity with Py_True decides.
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (is_bool(value)) return PyObject_IsTrue(value.ptr()) == 1;  // numpy.bool_
  // Any other type, ints included, is refused rather than judged by truthiness.
  throw_type_error(name, fmt::format("'{}' object cannot be converted to bool", type_name(value)));
}

std::string str_arg(pyb::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    throw_type_error(name, fmt::format("'{}' object cannot be converted to 'PyString'", type_name(value)));
  }
  return pyb::cast<std::string>(value);
}

std::string path_arg(pyb::handle value, const char* name) {
  // Gives str and bytes as they are, and for any other object the result of its __fspath__.
  PyObject* fs_path = PyOS_FSPath(value.ptr());
  if (fs_path == nullptr) {
    PyErr_Clear();
    throw_type_error(name, fmt::format("expected str, bytes or os.PathLike, not {}", type_name(value)));
  }
  auto path = pyb::reinterpret_steal<pyb::object>(fs_path);
  // Only a str path needs encoding; bytes are used as given.
  if (PyUnicode_Check(path.ptr())) {
    // The file system's own encoding, as open() uses.
    PyObject* encoded = PyUnicode_EncodeFSDefault(path.ptr());
    if (encoded == nullptr) throw pyb::error_already_set();
    path = pyb::reinterpret_steal<pyb::object>(encoded);
  }
  // The NUL check runs on the encoded bytes, which are the ones handed to the OS.
  std::string bytes = pyb::cast<std::string>(pyb::bytes(path));
  if (auto checked = check_path_text(bytes); !checked) {
    throw pyb::value_error(fmt::format("argument '{}': {}", name, checked.error().to_string()));
  }
  return bytes;
}

std::string type_name_of(pyb::handle value) { return type_name(value); }

void throw_value_error(const std::string& message) {
  PyErr_SetObject(PyExc_ValueError, lenient_text(message).ptr());
  throw pyb::error_already_set();
}

void throw_os_error(const std::string& message) {
  PyErr_SetObject(PyExc_OSError, lenient_text(message).ptr());
  throw pyb::error_already_set();
}

void throw_os_error(const std::string& message, const Error& error, const std::string& path) {
  const OsFailure* failure = error.os_failure();
  // An error without an OS failure becomes a plain OSError carrying only the message.
  if (failure == nullptr) throw_os_error(message);
  // The failure's own path wins, and the caller's path fills in when the failure names none.
  const std::string& file = failure->path.empty() ? path : failure->path;
  // OSError(errno, strerror[, filename]) picks the subclass that matches errno.
  const pyb::tuple arguments =
      file.empty()
          ? pyb::make_tuple(failure->error_number, lenient_text(message))
          : pyb::make_tuple(
                failure->error_number, lenient_text(message),
                pyb::reinterpret_steal<pyb::object>(PyUnicode_DecodeFSDefaultAndSize(file.data(), std::ssize(file))));
  // The filename is decoded with the file system encoding, the inverse of path_arg's encoding.
  PyErr_SetObject(PyExc_OSError, arguments.ptr());
  throw pyb::error_already_set();
}

// None means the argument was left out and gives the fallback; anything else must convert.
double float_arg_or(pyb::handle value, const char* name, double fallback) {
  return value.is_none() ? fallback : float_arg(value, name);
}

bool bool_arg_or(pyb::handle value, const char* name, bool fallback) {
  return value.is_none() ? fallback : bool_arg(value, name);
}

}  // namespace quelto::ffi_utils::py
