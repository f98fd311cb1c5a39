#pragma once
// JsonSection reads one configuration section (a JSON object) into a
// record: every key is optional and leaves the record's default in place,
// values must have the field's type and range, and a key the section does not
// know is an error naming the keys it does.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logging_utils/error.h"

namespace quelto::json_config {

class JsonSection {
 public:
  // Fails unless `value` is an object whose keys are all among `keys`
  // (listed in declaration order, as the error names them). `section` names
  // the record in type errors. `value` and `keys` must outlive the section.
  static Result<JsonSection> open(const nlohmann::json& value, std::string_view section,
                                  std::span<const std::string_view> keys);

  // Each leaves `field` unchanged when the key is absent.
  Result<void> read(std::string_view key, bool& field) const;
  Result<void> read(std::string_view key, std::uint8_t& field) const;
  Result<void> read(std::string_view key, std::uint32_t& field) const;
  Result<void> read(std::string_view key, std::uint64_t& field) const;
  Result<void> read(std::string_view key, float& field) const;
  // null reads as none.
  Result<void> read(std::string_view key, std::optional<float>& field) const;
  Result<void> read(std::string_view key, std::string& field) const;
  // A nested section's value, or null when the key is absent.
  const nlohmann::json* find(std::string_view key) const;

 private:
  explicit JsonSection(const nlohmann::json& object) : object_(&object) {}
  Result<void> read_unsigned(std::string_view key, std::uint64_t& field, std::uint64_t max,
                             std::string_view type) const;

  const nlohmann::json* object_;
};

// serde-like description of a JSON value in type errors: `string "abc"`, `integer `-1``.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quelto::json_config
