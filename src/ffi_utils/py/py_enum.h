#pragma once
// Enumerations of the Python module: integer-valued classes whose members
// convert with int(), compare with each other and with numbers, and print as
// "Class.Member".

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace quelto::ffi_utils::py {

// Binds the members numbered first..last (those `is_member` accepts, when
// given), each under its value name, found as name(Enum) next to the enum.
template <class Enum>
pybind11::enum_<Enum> bind_enum(pybind11::module_& module, const char* class_name, int first, int last,
                                bool (*is_member)(std::uint8_t) = nullptr) {
  pybind11::enum_<Enum> binding(module, class_name, pybind11::arithmetic());
  for (int number = first; number <= last; ++number) {
    if (is_member != nullptr && !is_member(static_cast<std::uint8_t>(number))) continue;
    const auto member = static_cast<Enum>(number);
    binding.value(std::string(name(member)).c_str(), member);
  }
  // Replaces pybind11's "<Class.Member: n>" instead of adding an overload to it.
  binding.attr("__repr__") = pybind11::cpp_function(
      [prefix = std::string(class_name) + "."](pybind11::handle self) {
        return prefix + std::string(pybind11::str(self.attr("name")));
      },
      pybind11::name("__repr__"), pybind11::is_method(binding));
  return binding;
}

}  // namespace quelto::ffi_utils::py
