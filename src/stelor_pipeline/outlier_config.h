#pragma once
// The range/Doppler tolerances (`rd_outlier`) that tell whether two returns
// come from the same surface, growing linearly with range, and the spatial
// outlier filter's settings (`spatial_filter`).

#include <cmath>
#include <cstdint>
#include <utility>

#include "json_config/json_section.h"
#include "logging_utils/error.h"

namespace quelto::stelor_pipeline {

struct RdOutlierConfig {
  float range_thresh_min_m = 0.1f;       // at the origin
  float range_thresh_max_m = 0.4f;       // at ref_range_m
  float doppler_thresh_min_mps = 0.08f;  // at the origin
  float doppler_thresh_max_mps = 0.2f;   // at ref_range_m
  float ref_range_m = 150.0f;

  Result<void> validate() const;
  // The range and Doppler tolerances at `range_m` (not clamped beyond the
  // reference range); the minimums when the reference range is unusable.
  // Here, for the filter to inline: it asks for every valid point.
  std::pair<float, float> tolerances_at(float range_m) const {
    if (!(std::isfinite(ref_range_m) && ref_range_m > 0.0f)) return {range_thresh_min_m, doppler_thresh_min_mps};
    return {range_thresh_min_m + range_m * (range_thresh_max_m - range_thresh_min_m) / ref_range_m,
            doppler_thresh_min_mps + range_m * (doppler_thresh_max_mps - doppler_thresh_min_mps) / ref_range_m};
  }
};

struct SpatialOutlierConfig {
  bool enabled = true;
  // Valid neighbour samples within four elevation steps a point needs.
  std::uint8_t min_valid_neighbors = 1;
  // Range- and Doppler-close neighbours a point needs.
  std::uint8_t point_cluster_size = 1;
  // Own confidence plus that of Doppler-close neighbours a point needs.
  float support_threshold = 1.0f;

  Result<void> validate() const;
};

Result<RdOutlierConfig> rd_outlier_config_from_json(const json_config::JsonNode& node);
Result<SpatialOutlierConfig> spatial_outlier_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_pipeline
