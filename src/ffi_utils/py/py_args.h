#pragma once
// Argument extraction for the Python module. Bindings take their arguments as
// Python objects and convert them here, so that a wrong type raises TypeError
// and an integer that does not fit raises OverflowError, both naming the
// argument ("argument 'frame_index': ..."), and None selects a default. A
// bool is not taken for an integer. Call with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "logging_utils/error.h"

namespace quelto::ffi_utils::py {

namespace pyb = pybind11;

[[noreturn]] void throw_type_error(const char* name, const std::string& what);
[[noreturn]] void throw_overflow_error(const char* name, const std::string& value, const char* type);
// Raises ValueError with `message`; bytes that are not UTF-8 (of a path)
// show as U+FFFD.
[[noreturn]] void throw_value_error(const std::string& message);
// Raises OSError (IOError) with `message`.
[[noreturn]] void throw_os_error(const std::string& message);
// Raises the OSError subclass that matches the errno behind `error`
// (FileNotFoundError, PermissionError, ...), with `message` as its strerror
// and the file the OS call concerned (else `path`) as its filename; a plain
// OSError with `message` when no OS call failed.
[[noreturn]] void throw_os_error(const std::string& message, const Error& error, const std::string& path = {});
// The Python type name of `value` ("int"), for messages.
std::string type_name_of(pyb::handle value);

// Any integer (or object with __index__) as a signed or unsigned 64-bit value.
std::int64_t signed_arg(pyb::handle value, const char* name, std::int64_t low, std::int64_t high, const char* type);
std::uint64_t unsigned_arg(pyb::handle value, const char* name, std::uint64_t high, const char* type);

template <class Int>
constexpr const char* int_type_name() {
  constexpr bool kSigned = std::numeric_limits<Int>::is_signed;
  switch (sizeof(Int)) {
    case 1: return kSigned ? "i8" : "u8";
    case 2: return kSigned ? "i16" : "u16";
    case 4: return kSigned ? "i32" : "u32";
    default: return kSigned ? "i64" : "u64";
  }
}

template <class Int>
Int int_arg(pyb::handle value, const char* name) {
  if constexpr (std::numeric_limits<Int>::is_signed) {
    return static_cast<Int>(signed_arg(value, name, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                                       int_type_name<Int>()));
  } else {
    return static_cast<Int>(unsigned_arg(value, name, std::numeric_limits<Int>::max(), int_type_name<Int>()));
  }
}

double float_arg(pyb::handle value, const char* name);
std::string str_arg(pyb::handle value, const char* name);
// A file path: str, bytes or os.PathLike (pathlib.Path), as the OS bytes;
// ValueError for a path with a NUL byte inside.
std::string path_arg(pyb::handle value, const char* name);
bool bool_arg(pyb::handle value, const char* name);

// The same, with None standing for `fallback`.
template <class Int>
Int int_arg_or(pyb::handle value, const char* name, Int fallback) {
  return value.is_none() ? fallback : int_arg<Int>(value, name);
}
double float_arg_or(pyb::handle value, const char* name, double fallback);
bool bool_arg_or(pyb::handle value, const char* name, bool fallback);

}  // namespace quelto::ffi_utils::py
