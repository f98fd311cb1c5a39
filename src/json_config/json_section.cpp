#include "json_config/json_section.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace quelto::json_config {
namespace {

Error type_error(std::string_view key, const nlohmann::json& value, std::string_view expected) {
  return Error(fmt::format("invalid type for `{}`: {}, expected {}", key, describe_json_value(value), expected));
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

Result<JsonSection> JsonSection::open(const nlohmann::json& value, std::string_view section,
                                      std::span<const std::string_view> keys) {
  if (!value.is_object()) return fail("invalid type: {}, expected struct {}", describe_json_value(value), section);
  for (const auto& [key, unused] : value.items()) {
    if (std::ranges::find(keys, std::string_view(key)) == keys.end()) {
      std::vector<std::string> quoted;
      for (std::string_view known : keys) quoted.push_back(fmt::format("`{}`", known));
      return fail("unknown field `{}`, expected one of {}", key, fmt::join(quoted, ", "));
    }
  }
  return JsonSection(value);
}

const nlohmann::json* JsonSection::find(std::string_view key) const {
  const auto found = object_->find(key);
  return found == object_->end() ? nullptr : &*found;
}

Result<void> JsonSection::read(std::string_view key, bool& field) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return std::unexpected(type_error(key, *value, "a boolean"));
  field = value->get<bool>();
  return {};
}

Result<void> JsonSection::read_unsigned(std::string_view key, std::uint64_t& field, std::uint64_t max,
                                        std::string_view type) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= max) {
    field = value->get<std::uint64_t>();
    return {};
  }
  if (value->is_number_integer()) {
    return fail("invalid value for `{}`: {}, expected {}", key, describe_json_value(*value), type);
  }
  return std::unexpected(type_error(key, *value, type));
}

Result<void> JsonSection::read(std::string_view key, std::uint64_t& field) const {
  return read_unsigned(key, field, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<void> JsonSection::read(std::string_view key, std::uint8_t& field) const {
  std::uint64_t wide = field;
  if (auto read = read_unsigned(key, wide, std::numeric_limits<std::uint8_t>::max(), "u8"); !read) return read;
  field = static_cast<std::uint8_t>(wide);
  return {};
}

Result<void> JsonSection::read(std::string_view key, std::uint32_t& field) const {
  std::uint64_t wide = field;
  if (auto read = read_unsigned(key, wide, std::numeric_limits<std::uint32_t>::max(), "u32"); !read) return read;
  field = static_cast<std::uint32_t>(wide);
  return {};
}

Result<void> JsonSection::read(std::string_view key, float& field) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_number()) return std::unexpected(type_error(key, *value, "f32"));
  field = value->get<float>();
  return {};
}

Result<void> JsonSection::read(std::string_view key, std::optional<float>& field) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (value->is_null()) {
    field.reset();
    return {};
  }
  float number = 0.0f;
  if (auto read = this->read(key, number); !read) return read;
  field = number;
  return {};
}

Result<void> JsonSection::read(std::string_view key, std::string& field) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return {};
  if (!value->is_string()) return std::unexpected(type_error(key, *value, "a string"));
  field = value->get<std::string>();
  return {};
}

}  // namespace quelto::json_config
