#pragma once
// Peak decoding: one channel's raw spectral peak becomes a signed beat
// frequency (Gaussian interpolation between bins), an amplitude, a noise
// floor and a drop reason, including the per-peak SNR pre-threshold.

#include <array>
#include <cstdint>

#include "stelor_interface_contract/peaks_message.h"

namespace quelto::stelor_dsp {

struct ProcessedPeak {
  float beat_hz = 0;
  float amplitude = 0;
  float noise = 0;
  std::uint8_t drop_reason = 0;  // 1 = usable
};

// The SNR pre-threshold ("stage 0"): the threshold falls linearly with the
// beat frequency's magnitude from max_db at 0 Hz to the min_db floor.
struct SnrGate {
  SnrGate() : SnrGate(13.0f, 10.0f, 6.0e-7f, true) {}
  SnrGate(float max_db, float min_db, float slope_db_per_hz, bool enabled);

  float max_db;
  float min_db;
  float slope_db_per_hz;
  bool enabled;
  // Amplitude/noise ratios that pass or fail whatever the frequency, so that
  // most peaks need no logarithm (derived from the three figures above).
  float clear_pass_ratio;
  float clear_fail_ratio;
};

// The stage-0 verdict on a peak: its SNR in dB above the threshold at its
// beat frequency; false when amplitude or noise is not positive.
bool passes_snr_gate(float amplitude, float noise, float beat_hz, const SnrGate& gate);

ProcessedPeak process_peak(const stelor_interface_contract::PeakEntry& entry, const SnrGate& gate);
// process_peak for every channel of a message.
std::array<ProcessedPeak, stelor_interface_contract::kChannelCount> process_peaks(
    const stelor_interface_contract::PeaksMessage& message, const SnrGate& gate);

}  // namespace quelto::stelor_dsp
