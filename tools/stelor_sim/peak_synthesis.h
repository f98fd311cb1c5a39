#pragma once
// Peak synthesis: the inverse of the host's peak decoding and point formulas.
// A surface at a range and radial velocity becomes the up- and down-ramp beat
// frequencies the host turns back into them, each frequency a spectral peak
// with a Gaussian shape (so that the host's log-parabola interpolation
// recovers the fractional bin and the amplitude exactly), set above the
// channel's noise floor by an SNR that falls with range. Beams that hit
// nothing, and a covered window, give noise peaks that the host's SNR gate
// drops. Pure functions, apart from the random draws of the noise.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "stelor_interface_contract/peaks_message.h"
#include "stelor_sim/room_scene.h"

namespace quelto::stelor_sim {

using stelor_interface_contract::PeakEntry;

struct BeatPair {
  float up_hz = 0;
  float down_hz = 0;
};

// The beat frequencies the host decodes as `range_m` (after its datum
// correction) and `doppler_mps` (before its mirror correction).
BeatPair beat_frequencies(float range_m, float doppler_mps, float bandwidth_hz, float datum_delta_x_m);

// The SNR (dB) of a surface's echo.
float echo_snr_db(const SceneHit& hit);

// A peak at `frequency_hz`, `snr_db` above the floor `noise_code` stands
// for; none when the frequency falls outside the spectrum.
std::optional<PeakEntry> tone_peak(float frequency_hz, float snr_db, std::uint16_t noise_code);

// A peak of noise alone: a random bin a few dB above the floor.
PeakEntry noise_peak(std::mt19937_64& random, std::uint16_t noise_code);

// The spectrum behind a covered window: per channel and bin a noise level
// with a few narrow spurs, weighted by the whitening masks before the
// strongest bin is picked.
class CoveredWindowNoise {
 public:
  explicit CoveredWindowNoise(std::uint64_t seed);
  // `weights`: the channel's 4096 whitening weights (100 = unity).
  PeakEntry peak(std::size_t channel, std::span<const std::uint8_t> weights, std::mt19937_64& random) const;

 private:
  std::array<std::vector<float>, stelor_interface_contract::kChannelCount> levels_;
  std::array<std::vector<std::uint16_t>, stelor_interface_contract::kChannelCount> spur_bins_;
};

}  // namespace quelto::stelor_sim
