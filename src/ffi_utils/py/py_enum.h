#pragma once
// Enumerations of the Python module: enum.IntEnum classes, so members
// compare, order and hash like their numbers (SdlState.PointCloud == 7) and
// work wherever an int does, and print as "Class.Member". A number the class
// does not list (a byte a newer sensor may send) is still a value of the
// class and prints as "SdlState(200)". Members of two different classes never
// compare equal or order against each other.
//
// bind_enum creates a class from a C++ enum's names; the type caster below
// hands the C++ values to Python as members; enum_arg takes them back,
// refusing members of another class and bools with TypeError. Call with the
// interpreter lock held.

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "ffi_utils/py/py_args.h"

namespace quelto::ffi_utils::py {

// Specialised to true_type, next to each bound enum, for the type caster.
template <class Enum>
struct is_py_enum : std::false_type {};

// The Python class of each bound enum; set by bind_enum.
template <class Enum>
inline PyObject* g_enum_class = nullptr;

// A new IntEnum class `class_name` of module `module` with the (name, number)
// pairs of `members`; numbers up to 255 that it does not list make
// pseudo-members.
pybind11::object make_int_enum(pybind11::module_& module, const char* class_name, const char* doc,
                               const pybind11::list& members);
// True for a member of any enum.Enum class.
bool is_enum_member(pybind11::handle value);

// Binds the members numbered first..last (those `is_member` accepts, when
// given), each under its value name, found as name(Enum) next to the enum.
template <class Enum>
void bind_enum(pybind11::module_& module, const char* class_name, const char* doc, int first, int last,
               bool (*is_member)(std::uint8_t) = nullptr) {
  static_assert(std::is_same_v<std::underlying_type_t<Enum>, std::uint8_t>, "Python enumerations are one byte");
  pybind11::list members;
  for (int number = first; number <= last; ++number) {
    if (is_member != nullptr && !is_member(static_cast<std::uint8_t>(number))) continue;
    members.append(pybind11::make_tuple(std::string(name(static_cast<Enum>(number))), number));
  }
  pybind11::object binding = make_int_enum(module, class_name, doc, members);
  // The module keeps the class for the life of the process.
  g_enum_class<Enum> = binding.inc_ref().ptr();
  module.attr(class_name) = binding;
}

// The Python member for a C++ value.
template <class Enum>
pybind11::object enum_member(Enum value) {
  return pybind11::reinterpret_borrow<pybind11::object>(g_enum_class<Enum>)(static_cast<int>(value));
}

// A member of the enum's own class or a plain integer; TypeError naming the
// argument for a member of another enumeration or a bool.
template <class Enum>
Enum enum_arg(pybind11::handle value, const char* name) {
  const bool own_member = PyObject_IsInstance(value.ptr(), g_enum_class<Enum>) == 1;
  if (!own_member && is_enum_member(value)) {
    const std::string expected = pybind11::str(pybind11::handle(g_enum_class<Enum>).attr("__name__"));
    throw_type_error(name, fmt::format("expected {} or int, not {}", expected, type_name_of(value)));
  }
  return static_cast<Enum>(int_arg<std::uint8_t>(value, name));
}

template <class Enum>
Enum enum_arg_or(pybind11::handle value, const char* name, Enum fallback) {
  return value.is_none() ? fallback : enum_arg<Enum>(value, name);
}

}  // namespace quelto::ffi_utils::py

namespace pybind11::detail {

// Bound enums cross as their IntEnum members.
template <class Enum>
struct type_caster<Enum, std::enable_if_t<quelto::ffi_utils::py::is_py_enum<Enum>::value>> {
  PYBIND11_TYPE_CASTER(Enum, const_name("IntEnum"));

  bool load(handle source, bool) {
    if (PyObject_IsInstance(source.ptr(), quelto::ffi_utils::py::g_enum_class<Enum>) != 1) return false;
    value = static_cast<Enum>(PyLong_AsLong(source.ptr()));
    return true;
  }
  static handle cast(Enum source, return_value_policy, handle) {
    return quelto::ffi_utils::py::enum_member(source).release();
  }
};

}  // namespace pybind11::detail
