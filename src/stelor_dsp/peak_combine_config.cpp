/*
 * Validates the peak combiner's settings, turns them into an SnrGate, and reads them from a JSON
 * section. peak_combine_config_from_json opens the section against the fixed key list, reads each
 * key into a default-built config and returns the first read error. It never calls validate, so
 * validation is a separate step before the config is used.
 */
#include "stelor_dsp/peak_combine_config.h"

#include <array>
#include <cmath>
#include <string_view>

#include "json_config/json_section.h"
#include "logging_utils/float_text.h"

namespace quelto::stelor_dsp {
namespace {

// The keys handed to JsonSection::open, each read once below; a new field needs both an entry here
// and a read in peak_combine_config_from_json.
constexpr std::array<std::string_view, 8> kKeys = {"twin_only",
                                                   "cluster_min_size",
                                                   "beat_thresh_hz",
                                                   "beat_outlier_removal",
                                                   "snr_pre_threshold_enabled",
                                                   "snr_pre_threshold_max_db",
                                                   "snr_pre_threshold_min_db",
                                                   "snr_pre_threshold_slope_db_per_hz"};

}  // namespace

Result<void> PeakCombineConfig::validate() const {
  // Only a present override is checked; an absent one leaves the range-dependent tolerance in use.
  if (beat_thresh_hz && !(std::isfinite(*beat_thresh_hz) && *beat_thresh_hz > 0.0f)) {
    return fail("peak_combine.beat_thresh_hz must be finite and > 0, got {}", float_text(*beat_thresh_hz));
  }
  const float max = snr_pre_threshold_max_db;
  const float min = snr_pre_threshold_min_db;
  const float slope = snr_pre_threshold_slope_db_per_hz;
  if (!std::isfinite(max) || !std::isfinite(min) || !std::isfinite(slope)) {
    return fail("peak_combine.snr_pre_threshold_* fields must all be finite (got max={}, min={}, slope={})",
                float_text(max), float_text(min), float_text(slope));
  }
  // Equal bounds are accepted and give a threshold fixed at min_db.
  if (!(max >= min)) {
    return fail("peak_combine.snr_pre_threshold_max_db ({}) must be >= snr_pre_threshold_min_db ({})", float_text(max),
                float_text(min));
  }
  // SnrGate precomputes a finite clear-pass ratio only for a non-negative slope, so this rule
  // keeps its shortcut active.
  if (!(slope >= 0.0f)) {
    return fail("peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got {}", float_text(slope));
  }
  return {};
}

// Argument order follows SnrGate's constructor (max, min, slope, enabled), which also derives the
// clear-pass and clear-fail ratios.
SnrGate PeakCombineConfig::snr_gate() const {
  return {snr_pre_threshold_max_db, snr_pre_threshold_min_db, snr_pre_threshold_slope_db_per_hz,
          snr_pre_threshold_enabled};
}

Result<PeakCombineConfig> peak_combine_config_from_json(const json_config::JsonNode& node) {
  // A section that cannot be opened fails the whole read, with its error passed through unchanged.
  const auto section = json_config::JsonSection::open(node, "PeakCombineConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  PeakCombineConfig config;
  // The initializer list evaluates all eight reads before the loop starts, so later reads still
  // run after an earlier failure; the loop then reports the first failure in key order.
  for (const auto& read :
       {section->read("twin_only", config.twin_only), section->read("cluster_min_size", config.cluster_min_size),
        section->read("beat_thresh_hz", config.beat_thresh_hz),
        section->read("beat_outlier_removal", config.beat_outlier_removal),
        section->read("snr_pre_threshold_enabled", config.snr_pre_threshold_enabled),
        section->read("snr_pre_threshold_max_db", config.snr_pre_threshold_max_db),
        section->read("snr_pre_threshold_min_db", config.snr_pre_threshold_min_db),
        section->read("snr_pre_threshold_slope_db_per_hz", config.snr_pre_threshold_slope_db_per_hz)}) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_dsp
