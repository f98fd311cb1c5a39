#include "stelor_dsp/processed_peak.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_dsp {

using stelor_interface_contract::kChannelCount;
namespace {

// The beat frequency of fractional bin k; none outside the spectrum.
bool frequency_of_bin(float k, float& frequency) {
  if (!(k >= 0.0f && k < static_cast<float>(kFftBins))) return false;
  // Arithmetic rather than a branch (which a select still compiles to): the
  // sign of the frequency is what the scene makes it, which no predictor learns.
  const bool negative = k >= static_cast<float>(kNegativeBinStart);
  frequency = k * kHzPerBin - kFftSpanHz * static_cast<float>(negative);
  return std::isfinite(frequency);
}

// Selects in reverse order of precedence, so that the compiler need not
// branch on which channels of a ramp the scene left empty.
std::uint8_t preliminary_code(const stelor_interface_contract::PeakEntry& entry) {
  std::uint8_t code = entry.bin < 2 ? drop::kBinTooLow : drop::kValid;
  code = entry.noise_code == 0 ? drop::kNoNoise : code;
  return entry.mag_peak == 0 ? drop::kNoPeak : code;
}

// The gate's shortcut rests on this margin. A ratio 1.001 times the
// threshold's is 0.0043 dB beyond the threshold: far more than the rounding
// of 10 * log10f of a ratio and of the threshold itself (a few f32 steps of
// the dB value, about 1e-6 dB near 10 dB). So a ratio past the clear-pass
// ratio, or short of the clear-fail one, gets exactly the verdict the
// logarithm would give. Tested float by float around both thresholds.
constexpr double kRatioMargin = 1.001;

}  // namespace

SnrGate::SnrGate(float max_db, float min_db, float slope_db_per_hz, bool enabled)
    : max_db(max_db),
      min_db(min_db),
      slope_db_per_hz(slope_db_per_hz),
      enabled(enabled),
      // With a falling (or flat) threshold it never exceeds max(max_db, min_db);
      // it is never below min_db.
      clear_pass_ratio(slope_db_per_hz >= 0.0f
                           ? static_cast<float>(std::pow(10.0, std::max(max_db, min_db) / 10.0) * kRatioMargin)
                           : std::numeric_limits<float>::infinity()),
      clear_fail_ratio(static_cast<float>(std::pow(10.0, min_db / 10.0) / kRatioMargin)) {}

bool passes_snr_gate(float amplitude, float noise, float beat_hz, const SnrGate& gate) {
  if (noise <= 0.0f || amplitude <= 0.0f) return false;
  const float ratio = amplitude / noise;
  // Most peaks are far from the threshold: no logarithm for them.
  if (ratio > gate.clear_pass_ratio) return true;
  if (ratio < gate.clear_fail_ratio) return false;
  const float snr_db = 10.0f * std::log10(ratio);
  const float threshold = std::max(gate.max_db - std::fabs(beat_hz) * gate.slope_db_per_hz, gate.min_db);
  return snr_db > threshold;
}

namespace {

// The Gaussian vertex through the log-magnitudes of a peak's three bins: its
// offset from the centre bin and the log of its amplitude.
struct Vertex {
  float delta;
  float log_amplitude;
};

Vertex gaussian_vertex(float left, float centre, float right) {
  const float delta = 0.5f * (left - right) / (left - 2.0f * centre + right);
  return {delta, centre - 0.25f * (left - right) * delta};
}

ProcessedPeak finish_peak(const stelor_interface_contract::PeakEntry& entry, float delta, float amplitude,
                          const SnrGate& gate) {
  ProcessedPeak peak;
  peak.drop_reason = preliminary_code(entry);
  peak.noise = static_cast<float>(entry.noise_code) / kNoiseCodeScale;

  float k = static_cast<float>(entry.bin) + delta;
  if (!(std::fabs(delta) < 0.5f && !std::isnan(delta) && !std::isnan(amplitude))) {
    amplitude = static_cast<float>(entry.mag_peak);
    if (peak.drop_reason == drop::kValid) {
      // Interpolation failed on a usable peak: keep the bin centre, no SNR test.
      peak.drop_reason = drop::kInterpolation;
      peak.amplitude = amplitude;
      if (!frequency_of_bin(static_cast<float>(entry.bin), peak.beat_hz)) peak.beat_hz = 0.0f;
      return peak;
    }
    k = static_cast<float>(entry.bin);
  }
  peak.amplitude = amplitude;

  if (!frequency_of_bin(k, peak.beat_hz)) {
    peak.beat_hz = 0.0f;
    if (peak.drop_reason == drop::kValid) peak.drop_reason = drop::kFrequencyConversion;
  }

  if (peak.drop_reason == drop::kValid && gate.enabled &&
      !passes_snr_gate(peak.amplitude, peak.noise, peak.beat_hz, gate)) {
    peak.drop_reason = drop::kSnrGate;
  }
  return peak;
}

float log_magnitude(std::uint32_t magnitude) { return std::log(static_cast<float>(magnitude)); }

}  // namespace

ProcessedPeak process_peak(const stelor_interface_contract::PeakEntry& entry, const SnrGate& gate) {
  const Vertex vertex =
      gaussian_vertex(log_magnitude(entry.mag_left), log_magnitude(entry.mag_peak), log_magnitude(entry.mag_right));
  return finish_peak(entry, vertex.delta, std::exp(vertex.log_amplitude), gate);
}

std::array<ProcessedPeak, kChannelCount> process_peaks(const stelor_interface_contract::PeaksMessage& message,
                                                       const SnrGate& gate) {
  // Step by step across the channels rather than channel by channel: the
  // libm calls of different channels are independent, and the processor
  // overlaps them only when no arithmetic between them waits for one.
  std::array<stelor_interface_contract::PeakEntry, kChannelCount> entries;
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) entries[channel] = message.peak(channel);
  std::array<float, 3 * kChannelCount> logs;
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    logs[3 * channel] = log_magnitude(entries[channel].mag_left);
    logs[3 * channel + 1] = log_magnitude(entries[channel].mag_peak);
    logs[3 * channel + 2] = log_magnitude(entries[channel].mag_right);
  }
  std::array<Vertex, kChannelCount> vertices;
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    vertices[channel] = gaussian_vertex(logs[3 * channel], logs[3 * channel + 1], logs[3 * channel + 2]);
  }
  std::array<float, kChannelCount> amplitudes;
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    amplitudes[channel] = std::exp(vertices[channel].log_amplitude);
  }
  std::array<ProcessedPeak, kChannelCount> peaks;
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
    peaks[channel] = finish_peak(entries[channel], vertices[channel].delta, amplitudes[channel], gate);
  }
  return peaks;
}

}  // namespace quelto::stelor_dsp
