#pragma once
// PeakCombineConfig: the peak combiner's settings (the `peak_combine`
// subsection of the DSP configuration), including the per-peak SNR
// pre-threshold that peak decoding applies.

#include <cstdint>
#include <optional>

#include "json_config/json_section.h"
#include "logging_utils/error.h"
#include "stelor_dsp/processed_peak.h"

namespace quelto::stelor_dsp {

// The most neighbours a centre block can have.
inline constexpr std::uint64_t kMaxNeighbors = 14;

struct PeakCombineConfig {
  bool twin_only = false;
  // Inlier and survivor count required; used only with beat_outlier_removal.
  std::uint64_t cluster_min_size = 1;
  // A static beat-frequency tolerance instead of the range-dependent one.
  std::optional<float> beat_thresh_hz;
  bool beat_outlier_removal = true;
  bool snr_pre_threshold_enabled = true;
  float snr_pre_threshold_max_db = 13.0f;
  float snr_pre_threshold_min_db = 10.0f;
  float snr_pre_threshold_slope_db_per_hz = 6.0e-7f;

  // The first failing rule. A cluster_min_size no block can reach is legal
  // (DspConfig::validate warns about it).
  Result<void> validate() const;
  SnrGate snr_gate() const;
};

Result<PeakCombineConfig> peak_combine_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_dsp
