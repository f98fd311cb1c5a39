#pragma once
// Debug texts of plain records on one line, as configuration dumps show them:
// `Name { key: value, key: value }`, with texts quoted and escaped, optional
// values as `None` or `Some(value)`, flags as true/false and singles in their
// debug form ("1.0", "6e-7"). Pure functions, safe from any thread.

#include <fmt/format.h>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quelto {

// `"text"` with `"`, `\` and control characters escaped (`\n`, `\u{1b}`).
std::string debug_value(std::string_view text);
std::string debug_value(bool value);
std::string debug_value(float value);
std::string debug_value(const std::optional<float>& value);
template <std::integral Int>
requires(!std::same_as<Int, bool>) std::string debug_value(Int value) { return fmt::format("{}", +value); }

// Fields already rendered, joined as "name<separator>value, name<separator>value".
std::string join_fields(std::initializer_list<std::pair<std::string_view, std::string>> fields,
                        std::string_view separator);

// `Name { key: value, ... }` from values already rendered; `Name` alone for none.
std::string debug_struct(std::string_view type_name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields);

}  // namespace quelto
