#pragma once
// EvalConfig: evaluation settings that a configuration carries and shows but
// that nothing acts on; kept so that documents written for evaluation runs
// still load. A plain value.

#include <string>

#include "json_config/json_section.h"
#include "logging_utils/error.h"

namespace quelto::stelor_client {

struct EvalConfig {
  bool enabled = false;
  std::string report_dir = "./reports";
};

// Reads the JSON object form; absent keys keep their defaults.
Result<EvalConfig> eval_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_client
