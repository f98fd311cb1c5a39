#pragma once
// JsonSection reads one configuration section (a JSON object) into a
// record: every key is optional and leaves the record's default in place,
// values must have the field's type and range, and a key the section does not
// know is an error naming the keys it does. Errors on a value read from a
// StrictDocument end with the key's line and column. Plain values: one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json_config/strict_json.h"
#include "logging_utils/error.h"

namespace quelto::json_config {

// A value inside a document, with the path that leads to it so that errors
// can say where it stands. The value (and the document) must outlive it.
class JsonNode {
 public:
  // Both implicit, so that a reader takes either.
  // A bare value: errors carry no location.
  JsonNode(const nlohmann::json& value) : value_(&value) {}
  // The root of a parsed document.
  JsonNode(const StrictDocument& document) : value_(&document.root()), positions_(&document.positions()) {}

  const nlohmann::json& value() const { return *value_; }
  // The member `key` of this object, or none when absent.
  std::optional<JsonNode> member(std::string_view key) const;
  // " at line L, column C" of the key that names this value (of the root's
  // start for the root), or "" when unknown.
  std::string location() const;
  // The same for the member `key`.
  std::string member_location(std::string_view key) const;

 private:
  JsonNode(const nlohmann::json& value, const KeyPositions* positions, KeyPath path)
      : value_(&value), positions_(positions), path_(std::move(path)) {}
  std::string location_at(const KeyPath& path) const;

  const nlohmann::json* value_;
  // Null for a bare value.
  const KeyPositions* positions_ = nullptr;
  KeyPath path_;
};

class JsonSection {
 public:
  // Fails unless `node` is an object whose keys are all among `keys`
  // (listed in declaration order, as the error names them). `section` names
  // the record in type errors. `keys` must outlive the section.
  static Result<JsonSection> open(const JsonNode& node, std::string_view section,
                                  std::span<const std::string_view> keys);

  // Each leaves `field` unchanged when the key is absent.
  Result<void> read(std::string_view key, bool& field) const;
  Result<void> read(std::string_view key, std::uint8_t& field) const;
  Result<void> read(std::string_view key, std::uint32_t& field) const;
  Result<void> read(std::string_view key, std::uint64_t& field) const;
  // Numbers beyond the single range read as infinities.
  Result<void> read(std::string_view key, float& field) const;
  // null reads as none.
  Result<void> read(std::string_view key, std::optional<float>& field) const;
  Result<void> read(std::string_view key, std::string& field) const;
  // A string that must be one of `variants`; `index` becomes its position there.
  Result<void> read_variant(std::string_view key, std::span<const std::string_view> variants, std::size_t& index) const;
  // A nested section's value, or none when the key is absent.
  std::optional<JsonNode> find(std::string_view key) const { return node_.member(key); }

 private:
  explicit JsonSection(JsonNode node) : node_(std::move(node)) {}
  Result<void> read_unsigned(std::string_view key, std::uint64_t& field, std::uint64_t max,
                             std::string_view type) const;
  std::unexpected<Error> type_error(std::string_view key, const nlohmann::json& value, std::string_view expected) const;

  JsonNode node_;
};

// serde-like description of a JSON value in type errors: `string "abc"`, `integer `-1``.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quelto::json_config
