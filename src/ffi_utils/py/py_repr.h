#pragma once
// Pieces of the record reprs of the Python module: "Class(field=value, ...)"
// with values in their debug form (floats "10.0", flags "true", texts quoted,
// lists "[1.0, 2.0]", enumeration members "SdlState.PointCloud").

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging_utils/debug_struct.h"
#include "logging_utils/float_text.h"

namespace quelto::ffi_utils::py {

inline std::string repr_value(float value) { return float_debug_text(value); }
inline std::string repr_value(double value) { return float_debug_text(value); }
inline std::string repr_value(bool value) { return value ? "true" : "false"; }
inline std::string repr_value(std::string_view text) { return fmt::format("\"{}\"", text); }
template <class Int>
requires std::is_integral_v<Int> std::string repr_value(Int value) { return fmt::format("{}", value); }
template <std::size_t N>
std::string repr_value(const std::array<float, N>& values) {
  std::vector<std::string> texts;
  for (float value : values) texts.push_back(float_debug_text(value));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}
// "SdlState.PointCloud".
inline std::string repr_member(std::string_view class_name, std::string_view member) {
  return fmt::format("{}.{}", class_name, member);
}

// "Class(name=value, name=value)" from already rendered values.
inline std::string record_repr(std::string_view class_name,
                               std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  return fmt::format("{}({})", class_name, join_fields(fields, "="));
}

}  // namespace quelto::ffi_utils::py
