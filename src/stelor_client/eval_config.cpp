/*
 * Reads an EvalConfig from a JSON section opened with the two keys it knows.
 */
#include "stelor_client/eval_config.h"

#include <array>
#include <string_view>

namespace quelto::stelor_client {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"enabled", "report_dir"};

}  // namespace

Result<EvalConfig> eval_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "EvalConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  EvalConfig config;
  // Both reads run while the list is built, so the second runs even after the first fails; the
  // first error in list order is returned.
  for (const auto& read : {section->read("enabled", config.enabled), section->read("report_dir", config.report_dir)}) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_client
