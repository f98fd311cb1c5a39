#pragma once
// Synthetic peaks streams for tests and benchmarks: frames of up/down ramp
// pairs with Gaussian-shaped peaks a little off their bin centres and an SNR
// well above the gate (amplitude 4000 over a noise floor of 1), for a chirp
// bandwidth of 1 GHz.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "quelto_types/sensor_state_raw.h"
#include "stelor_interface_contract/peaks_message.h"

namespace quelto::test_support {

inline stelor_interface_contract::PeakEntry gaussian_peak(double fractional_bin, double amplitude) {
  const auto bin = static_cast<std::uint16_t>(std::lround(fractional_bin));
  const auto sample = [&](double at) {
    const double d = at - fractional_bin;
    return static_cast<std::uint32_t>(amplitude * std::exp(-d * d / (2.0 * 1.44)));
  };
  return {768, bin, sample(bin - 1.0), sample(bin), sample(bin + 1.0)};
}

inline constexpr double kBeatHzPerMetre = 2.0 * 1e9 / 4911.7993;
inline constexpr double kHzPerBin = 61035.15625;

// `frames` frames of `ramps_per_frame` ramps (an even number), in stream order;
// each channel sees a surface at `range_m(random)` metres.
template <class RangeOf>
std::vector<stelor_interface_contract::PeaksMessage> ramps_of(std::size_t frames, std::uint16_t ramps_per_frame,
                                                              RangeOf&& range_m, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<stelor_interface_contract::PeaksMessage> ramps;
  ramps.reserve(frames * ramps_per_frame);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::uint16_t pair = 0; pair < ramps_per_frame / 2; ++pair) {
      double beat_bins[8];
      for (double& bins : beat_bins) bins = range_m(random) * kBeatHzPerMetre / kHzPerBin;
      for (std::uint8_t direction = 0; direction < 2; ++direction) {
        stelor_interface_contract::PeaksMessage peaks;
        const auto counter = static_cast<std::uint16_t>(2 * pair + direction);
        peaks.set_timestamp(stelor_interface_contract::Timestamp(1'700'000'000 + frame, counter * 16384u));
        peaks.set_ramp_counter(counter);
        peaks.set_chirp_direction(direction);
        peaks.set_line_index(static_cast<std::uint8_t>(pair % 16));
        peaks.set_encoder_position(static_cast<std::int16_t>(pair / 16 * 60 - 11000));
        peaks.set_sweep_direction(static_cast<std::uint8_t>(frame % 2));
        for (std::size_t channel = 0; channel < 8; ++channel) {
          const double bin =
              direction == 0 ? beat_bins[channel] + jitter(random) : 4096.0 - beat_bins[channel] + jitter(random);
          peaks.set_peak(channel, gaussian_peak(bin, 4000.0));
        }
        ramps.push_back(peaks);
      }
    }
  }
  return ramps;
}

// The snapshot of a heartbeat of frame `frame` from a sensor streaming at
// `frame_rate_code` (0.5 fps units; 40 gives 2720 ramps per frame) over 45
// degrees with a 1 GHz chirp.
inline quelto_types::SensorStateRawV1 streaming_snapshot(std::uint64_t frame, std::uint8_t frame_rate_code = 40) {
  namespace offsets = quelto_types::snapshot_offsets;
  quelto_types::SensorStateRawV1 snapshot;
  snapshot.bytes[offsets::kMsgStatus] = 3;
  snapshot.bytes[offsets::kSdlState] = 7;
  snapshot.bytes[offsets::kFrameRateCode] = frame_rate_code;
  snapshot.set<std::uint16_t>(offsets::kHfovCode, 450);
  snapshot.bytes[offsets::kRampBandwidthCode] = 10;
  snapshot.bytes[offsets::kRampLength] = 2;
  snapshot.set<std::uint16_t>(offsets::kChirpBandwidthMhz, 1000);
  snapshot.set_identity(254, 0);
  snapshot.set_total_frame_count(frame);
  snapshot.set_last_heartbeat_frame(frame);
  return snapshot;
}

// Every channel at a random range between 3 and 60 m: nothing agrees with its neighbours.
inline std::vector<stelor_interface_contract::PeaksMessage> synthetic_ramps(std::size_t frames,
                                                                            std::uint16_t ramps_per_frame,
                                                                            std::uint32_t seed = 7) {
  std::uniform_real_distribution<double> range(3.0, 60.0);
  return ramps_of(
      frames, ramps_per_frame, [&](std::mt19937& random) { return range(random); }, seed);
}

// Every channel sees a flat surface at `range` metres, at rest.
inline std::vector<stelor_interface_contract::PeaksMessage> wall_ramps(std::size_t frames,
                                                                       std::uint16_t ramps_per_frame, double range) {
  return ramps_of(frames, ramps_per_frame, [&](std::mt19937&) { return range; });
}

}  // namespace quelto::test_support
