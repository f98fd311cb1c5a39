#pragma once
// The DSP section of the client configuration and the bounds section, and
// DspParams: both resolved once at client start into the read-only values
// point generation uses (angles in radians).

#include <optional>

#include "json_config/json_section.h"
#include "logging_utils/error.h"
#include "stelor_dsp/peak_combine_config.h"
#include "stelor_dsp/processed_peak.h"

namespace quelto::stelor_dsp {

// Fixed limits on every point; absent limits are not applied. Not validated:
// a minimum above its maximum drops every point of that quantity.
struct BoundsConfig {
  std::optional<float> range_min;
  std::optional<float> range_max;
  std::optional<float> doppler_min;
  std::optional<float> doppler_max;
  std::optional<float> azimuth_deg_min;
  std::optional<float> azimuth_deg_max;
  std::optional<float> elevation_deg_min;
  std::optional<float> elevation_deg_max;
};

// The bounds as point generation applies them: metres, m/s and radians.
struct Bounds {
  std::optional<float> range_min;
  std::optional<float> range_max;
  std::optional<float> doppler_min;
  std::optional<float> doppler_max;
  std::optional<float> azimuth_min;
  std::optional<float> azimuth_max;
  std::optional<float> elevation_min;
  std::optional<float> elevation_max;
};

struct DspParams {
  // Replaces the sensor's measured chirp bandwidth when set.
  std::optional<float> bandwidth_override;
  Bounds bounds;
  SnrGate snr_gate;
  float elevation_fov_rad = 30.0f * 0.017453292f;
  float vel_corr_factor = 1.0f;
};

struct DspConfig {
  // Multiplier of the mirror Doppler correction; 0 switches it off.
  float vel_corr_factor = 1.0f;
  std::optional<float> bandwidth_hz;
  float elevation_fov_deg = 30.0f;
  PeakCombineConfig peak_combine;

  // The first failing rule (the peak combiner's included); a cluster_min_size
  // no block can reach is only warned about.
  Result<void> validate() const;
  // Validates, then resolves with the given bounds.
  Result<DspParams> resolve_into_params(const BoundsConfig& bounds) const;
};

Result<DspConfig> dsp_config_from_json(const json_config::JsonNode& node);
Result<BoundsConfig> bounds_config_from_json(const json_config::JsonNode& node);

}  // namespace quelto::stelor_dsp
