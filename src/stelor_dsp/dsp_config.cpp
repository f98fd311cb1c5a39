/*
 * Checks the DSP section, turns it and the bounds section into the DspParams that point generation
 * uses, and parses both sections from JSON nodes. Each JSON key is optional: a missing one keeps
 * the struct's default, and a missing limit stays unset. resolve_into_params runs validate first,
 * so no params are produced from a configuration that fails a rule.
 */
#include "stelor_dsp/dsp_config.h"

#include <array>
#include <string_view>

#include "json_config/json_section.h"
#include "logging_utils/float_text.h"
#include "logging_utils/log.h"
#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_dsp {
namespace {

constexpr std::array<std::string_view, 4> kDspKeys = {"vel_corr_factor", "bandwidth_hz", "elevation_fov_deg",
                                                      "peak_combine"};
constexpr std::array<std::string_view, 8> kBoundsKeys = {"range_min",         "range_max",        "doppler_min",
                                                         "doppler_max",       "azimuth_deg_min",  "azimuth_deg_max",
                                                         "elevation_deg_min", "elevation_deg_max"};
// The bandwidth limits are inclusive; an unset bandwidth_hz is not checked at all.
constexpr float kMinBandwidthHz = 5e8f;
constexpr float kMaxBandwidthHz = 1e10f;

// Keeps absence: an unset degree limit stays unset instead of becoming 0 rad.
std::optional<float> radians(std::optional<float> degrees) {
  if (!degrees) return std::nullopt;
  return *degrees * kRadiansPerDegree;
}

}  // namespace

Result<void> DspConfig::validate() const {
  // The negated range form also rejects a NaN bandwidth.
  if (bandwidth_hz && !(*bandwidth_hz >= kMinBandwidthHz && *bandwidth_hz <= kMaxBandwidthHz)) {
    return fail("Invalid bandwidth {} Hz. Must be in range [0.5 GHz, 10 GHz]", float_text(*bandwidth_hz));
  }
  // Written as the range it must lie in, so that NaN fails too.
  if (!(elevation_fov_deg > 0.0f && elevation_fov_deg < 180.0f)) {
    return fail("Invalid elevation_fov_deg {}. Must be in range (0, 180)", float_text(elevation_fov_deg));
  }
  if (auto valid = peak_combine.validate(); !valid) return valid;
  // This is only a warning, so validation still succeeds with such a size.
  if (peak_combine.cluster_min_size > kMaxNeighbors) {
    QLOG_WARN(
        "peak_combine.cluster_min_size={} exceeds max reachable neighbor count ({}); all channels will fail the "
        "inlier threshold with beat_outlier_removal=true",
        peak_combine.cluster_min_size, kMaxNeighbors);
  }
  return {};
}

Result<DspParams> DspConfig::resolve_into_params(const BoundsConfig& bounds) const {
  // Validating again here means params never come from a configuration that breaks a rule, even
  // one changed after load.
  if (auto valid = validate(); !valid) return std::unexpected(valid.error());
  DspParams params;
  params.bandwidth_override = bandwidth_hz;
  // The brace list fills Bounds in declaration order, so its order must match those fields. Range
  // and Doppler limits pass unchanged; angle limits become radians, e.g. an azimuth_deg_max of 30
  // becomes about 0.5236.
  params.bounds = {bounds.range_min,
                   bounds.range_max,
                   bounds.doppler_min,
                   bounds.doppler_max,
                   radians(bounds.azimuth_deg_min),
                   radians(bounds.azimuth_deg_max),
                   radians(bounds.elevation_deg_min),
                   radians(bounds.elevation_deg_max)};
  // The SNR gate is built by the peak combiner's own config, not here.
  params.snr_gate = peak_combine.snr_gate();
  params.elevation_fov_rad = elevation_fov_deg * kRadiansPerDegree;
  params.vel_corr_factor = vel_corr_factor;
  return params;
}

Result<DspConfig> dsp_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "DspConfig", kDspKeys);
  if (!section) return std::unexpected(section.error());
  DspConfig config;
  // The initializer list evaluates all three reads before the loop checks any of them. The first
  // failure in key order is the one returned.
  for (const auto& read :
       {section->read("vel_corr_factor", config.vel_corr_factor), section->read("bandwidth_hz", config.bandwidth_hz),
        section->read("elevation_fov_deg", config.elevation_fov_deg)}) {
    if (!read) return std::unexpected(read.error());
  }
  // Without a peak_combine key the default PeakCombineConfig stays. With one, the parsed section
  // replaces it as a whole.
  if (const auto combine = section->find("peak_combine")) {
    auto read = peak_combine_config_from_json(*combine);
    if (!read) return std::unexpected(read.error());
    config.peak_combine = *read;
  }
  return config;
}

Result<BoundsConfig> bounds_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "BoundsConfig", kBoundsKeys);
  if (!section) return std::unexpected(section.error());
  BoundsConfig config;
  // These pointers must stay in the same order as kBoundsKeys, because index i pairs key i with
  // field i.
  std::optional<float>* fields[] = {&config.range_min,         &config.range_max,        &config.doppler_min,
                                    &config.doppler_max,       &config.azimuth_deg_min,  &config.azimuth_deg_max,
                                    &config.elevation_deg_min, &config.elevation_deg_max};
  for (std::size_t i = 0; i < kBoundsKeys.size(); ++i) {
    if (auto read = section->read(kBoundsKeys[i], *fields[i]); !read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_dsp
