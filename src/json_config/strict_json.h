#pragma once
// Strict reading of configuration JSON: a repeated key in any object is an
// error ("duplicate field `batch_size` at line 3, column 14"), where a plain
// parse would keep the last value silently. Syntax errors keep their line and
// column, and the document remembers where each of its keys stands so that
// the section readers can place their own errors. Objects and arrays nest at
// most 128 deep: text nested deeper is refused where it passes the limit, as
// no configuration is that deep. Plain values: one thread at a time.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/error.h"

namespace quelto::json_config {

// 1-based, as editors count; the column is that of the key's closing quote.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The keys from the root down to one member ({"dsp", "peak_combine"}); the
// empty path stands for the root value itself.
using KeyPath = std::vector<std::string>;
// Keys inside arrays are not recorded: no configuration section is an array.
using KeyPositions = std::map<KeyPath, TextPosition>;

class StrictDocument {
 public:
  StrictDocument(nlohmann::json root, KeyPositions positions)
      : root_(std::move(root)), positions_(std::move(positions)) {}

  const nlohmann::json& root() const { return root_; }
  const KeyPositions& positions() const { return positions_; }

 private:
  nlohmann::json root_;
  KeyPositions positions_;
};

Result<StrictDocument> parse_strict(std::string_view text);

// " at line 3, column 14", the suffix every reader error carries.
std::string location_text(const TextPosition& position);

}  // namespace quelto::json_config
