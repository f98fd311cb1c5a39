/*
 * Checks and reads from JSON the two outlier settings: the range/Doppler tolerances and the
 * spatial filter's thresholds. Each key array serves twice, as the only keys JsonSection::open
 * accepts and as the names in error messages, so its order must match the field order used beside
 * it. Reading does not validate; validate is a separate call.
 */
#include "stelor_pipeline/outlier_config.h"

#include <array>
#include <cmath>
#include <string_view>

#include "json_config/json_section.h"
#include "logging_utils/float_text.h"
#include "stelor_dsp/peak_combine_config.h"

namespace quelto::stelor_pipeline {
namespace {

constexpr std::array<std::string_view, 5> kRdKeys = {"range_thresh_min_m", "range_thresh_max_m",
                                                     "doppler_thresh_min_mps", "doppler_thresh_max_mps", "ref_range_m"};
constexpr std::array<std::string_view, 4> kSpatialKeys = {"enabled", "min_valid_neighbors", "point_cluster_size",
                                                          "support_threshold"};

}  // namespace

Result<void> RdOutlierConfig::validate() const {
  // Same order as kRdKeys, so that values[i] is reported under kRdKeys[i].
  const float values[] = {range_thresh_min_m, range_thresh_max_m, doppler_thresh_min_mps, doppler_thresh_max_mps,
                          ref_range_m};
  for (std::size_t i = 0; i < kRdKeys.size(); ++i) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too; a zero
    // ref_range_m fails here.
    if (!(std::isfinite(values[i]) && values[i] > 0.0f)) {
      return fail("rd_outlier.{} must be finite and > 0, got {}", kRdKeys[i], float_text(values[i]));
    }
  }
  // Equal bounds pass, e.g. min 0.1 and max 0.1 give a tolerance that does not grow with range.
  if (range_thresh_max_m < range_thresh_min_m) {
    return fail("rd_outlier.range_thresh_max_m ({}) must be >= range_thresh_min_m ({})", float_text(range_thresh_max_m),
                float_text(range_thresh_min_m));
  }
  if (doppler_thresh_max_mps < doppler_thresh_min_mps) {
    return fail("rd_outlier.doppler_thresh_max_mps ({}) must be >= doppler_thresh_min_mps ({})",
                float_text(doppler_thresh_max_mps), float_text(doppler_thresh_min_mps));
  }
  return {};
}

Result<void> SpatialOutlierConfig::validate() const {
  // Checked even when the filter is disabled.
  if (!(std::isfinite(support_threshold) && support_threshold >= 0.0f)) {
    return fail("spatial_filter.support_threshold must be finite and >= 0, got {}", float_text(support_threshold));
  }
  // The neighbour counts matter only to an enabled filter.
  if (!enabled) return {};
  constexpr auto kMax = stelor_dsp::kMaxNeighbors;
  // Unsigned, so only an upper bound needs checking.
  if (min_valid_neighbors > kMax) {
    return fail(
        "spatial_filter.min_valid_neighbors ({}) exceeds the maximum reachable neighbor count ({}); every point would "
        "be rejected",
        min_valid_neighbors, kMax);
  }
  if (point_cluster_size > kMax) {
    return fail(
        "spatial_filter.point_cluster_size ({}) exceeds the maximum reachable neighbor count ({}); every point would "
        "be rejected",
        point_cluster_size, kMax);
  }
  return {};
}

Result<RdOutlierConfig> rd_outlier_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "RdOutlierConfig", kRdKeys);
  if (!section) return std::unexpected(section.error());
  RdOutlierConfig config;
  // Pointers in kRdKeys order; a new key needs an entry in both.
  float* fields[] = {&config.range_thresh_min_m, &config.range_thresh_max_m, &config.doppler_thresh_min_mps,
                     &config.doppler_thresh_max_mps, &config.ref_range_m};
  for (std::size_t i = 0; i < kRdKeys.size(); ++i) {
    // Stops at the first key that fails to read.
    if (auto read = section->read(kRdKeys[i], *fields[i]); !read) return std::unexpected(read.error());
  }
  return config;
}

Result<SpatialOutlierConfig> spatial_outlier_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "SpatialOutlierConfig", kSpatialKeys);
  if (!section) return std::unexpected(section.error());
  SpatialOutlierConfig config;
  // The braced list evaluates all four reads left to right before any is checked, so every read
  // runs and the first failure in that order is returned.
  for (const auto& read :
       {section->read("enabled", config.enabled), section->read("min_valid_neighbors", config.min_valid_neighbors),
        section->read("point_cluster_size", config.point_cluster_size),
        section->read("support_threshold", config.support_threshold)}) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_pipeline
