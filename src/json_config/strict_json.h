#pragma once
// Strict reading of configuration JSON: a repeated key in any object is an
// error ("duplicate field `batch_size`"), where a plain parse would keep the
// last value silently. Syntax errors keep their line and column.

#include <nlohmann/json.hpp>
#include <string_view>

#include "logging_utils/error.h"

namespace quelto::json_config {

Result<nlohmann::json> parse_strict(std::string_view text);

}  // namespace quelto::json_config
