/*
 * Reads typed fields from a parsed JSON configuration and builds the messages for bad input. A
 * JsonNode pairs a value with its key path from the root and an optional map from paths to source
 * positions, so a message can end with where the key was written. JsonSection::open checks that a
 * node is an object holding only known keys. Its read overloads then each look up one key, leave
 * the field untouched when the key is absent, and fail with a message naming the key, what was
 * found and what was expected.
 */
#include "json_config/json_section.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quelto::json_config {
namespace {

std::string quoted_list(std::span<const std::string_view> names) {
  std::vector<std::string> quoted;
  // Backquotes each name and joins them with commas: {a, b} gives "`a`, `b`".
  for (std::string_view name : names) quoted.push_back(fmt::format("`{}`", name));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// "`unicast` or `multicast`", "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> variants) {
  if (variants.size() == 2) return fmt::format("`{}` or `{}`", variants[0], variants[1]);
  return "one of " + quoted_list(variants);
}

// A JSON number outside the single range is an infinity, not an undefined conversion.
float single_of(double value) {
  // A value beyond float's largest finite magnitude saturates to ±infinity; anything within range
  // goes through the plain cast.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // nlohmann stores non-negative parsed integers as number_unsigned, so this case sees the
    // negative ones.
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // dump writes the number back in JSON form, for example 1.5.
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    // dump adds the quotes and escapes the text.
    case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// The child gets a copy of the path extended by key and shares the same positions map by pointer,
// so that map must outlive every node made from it.
std::optional<JsonNode> JsonNode::member(std::string_view key) const {
  const auto found = value_->find(key);
  if (found == value_->end()) return std::nullopt;
  KeyPath path = path_;
  path.emplace_back(key);
  return JsonNode(*found, positions_, std::move(path));
}

std::string JsonNode::location() const { return location_at(path_); }

std::string JsonNode::member_location(std::string_view key) const {
  KeyPath path = path_;
  path.emplace_back(key);
  return location_at(path);
}

std::string JsonNode::location_at(const KeyPath& path) const {
  // Without positions, or for a path that was not recorded, the location is empty and the message
  // ends after the expected text.
  if (positions_ == nullptr) return {};
  const auto found = positions_->find(path);
  return found == positions_->end() ? std::string() : location_text(found->second);
}

Result<JsonSection> JsonSection::open(const JsonNode& node, std::string_view section,
                                      std::span<const std::string_view> keys) {
  const nlohmann::json& value = node.value();
  if (!value.is_object()) {
    return fail("invalid type: {}, expected struct {}{}", describe_json_value(value), section, node.location());
  }
  // The first unknown key fails the whole section. nlohmann's default object keeps its keys
  // sorted, so that is the alphabetically first unknown key.
  for (const auto& [key, unused] : value.items()) {
    if (std::ranges::find(keys, std::string_view(key)) == keys.end()) {
      return fail("unknown field `{}`, expected one of {}{}", key, quoted_list(keys), node.member_location(key));
    }
  }
  return JsonSection(node);
}

std::unexpected<Error> JsonSection::type_error(std::string_view key, const nlohmann::json& value,
                                               std::string_view expected) const {
  return fail("invalid type for `{}`: {}, expected {}{}", key, describe_json_value(value), expected,
              node_.member_location(key));
}

Result<void> JsonSection::read(std::string_view key, bool& field) const {
  const auto member = find(key);
  if (!member) return {};
  const nlohmann::json& value = member->value();
  // Only true and false are accepted; 0 or 1 is a type error.
  if (!value.is_boolean()) return type_error(key, value, "a boolean");
  field = value.get<bool>();
  return {};
}

Result<void> JsonSection::read_unsigned(std::string_view key, std::uint64_t& field, std::uint64_t max,
                                        std::string_view type) const {
  const auto member = find(key);
  if (!member) return {};
  const nlohmann::json& value = member->value();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    field = value.get<std::uint64_t>();
    return {};
  }
  // is_number_integer is true for signed and unsigned alike, so an unsigned value above max and
  // any negative integer land here as an invalid value, not a wrong type. Example: 300 for a u8
  // gives "invalid value for `k`: integer `300`, expected u8".
  if (value.is_number_integer()) {
    return fail("invalid value for `{}`: {}, expected {}{}", key, describe_json_value(value), type, member->location());
  }
  return type_error(key, value, type);
}

Result<void> JsonSection::read(std::string_view key, std::uint64_t& field) const {
  return read_unsigned(key, field, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<void> JsonSection::read(std::string_view key, std::uint8_t& field) const {
  // Starting from the current value keeps that value when the key is absent, since read_unsigned
  // then leaves wide untouched.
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
  const auto member = find(key);
  if (!member) return {};
  const nlohmann::json& value = member->value();
  if (!value.is_number()) return type_error(key, value, "f32");
  // Integers are accepted too; get<double> converts them, and single_of saturates values beyond
  // float's range.
  field = single_of(value.get<double>());
  return {};
}

Result<void> JsonSection::read(std::string_view key, std::optional<float>& field) const {
  const auto member = find(key);
  if (!member) return {};
  // An explicit null clears the field, while an absent key leaves it as it was.
  if (member->value().is_null()) {
    field.reset();
    return {};
  }
  float number = 0.0f;
  // Looks the key up again and applies the f32 check and its message.
  if (auto read = this->read(key, number); !read) return read;
  field = number;
  return {};
}

Result<void> JsonSection::read(std::string_view key, std::string& field) const {
  const auto member = find(key);
  if (!member) return {};
  const nlohmann::json& value = member->value();
  if (!value.is_string()) return type_error(key, value, "a string");
  field = value.get<std::string>();
  return {};
}

Result<void> JsonSection::read_variant(std::string_view key, std::span<const std::string_view> variants,
                                       std::size_t& index) const {
  const auto member = find(key);
  if (!member) return {};
  const nlohmann::json& value = member->value();
  if (!value.is_string()) return type_error(key, value, expected_variants(variants));
  const auto& text = value.get_ref<const std::string&>();
  const auto found = std::ranges::find(variants, std::string_view(text));
  if (found == variants.end()) {
    return fail("unknown variant `{}` for `{}`, expected {}{}", text, key, expected_variants(variants),
                member->location());
  }
  // The index is the variant's position in the span: `multicast` in {unicast, multicast} gives 1.
  // When the key is absent, index is left unchanged.
  index = static_cast<std::size_t>(found - variants.begin());
  return {};
}

}  // namespace quelto::json_config
