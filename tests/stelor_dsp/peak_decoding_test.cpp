/*
 * Tests peak decoding. process_peak turns one raw PeakEntry into a beat frequency, an amplitude, a
 * noise level and a drop code. The inputs are a noise code, an FFT bin and the magnitudes either
 * side of the peak. process_peaks must match process_peak exactly on every channel of a
 * PeaksMessage, and passes_snr_gate must agree with the literal logarithmic threshold.
 * PeakPairBlock::create and pair_code then join an up-chirp and a down-chirp message into one
 * block with a scan position, built from messages made by the helpers centred_peak and message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "stelor_dsp/dsp_constants.h"
#include "stelor_dsp/peak_pair_block.h"
#include "stelor_dsp/processed_peak.h"

namespace quelto::stelor_dsp {
namespace {

using stelor_interface_contract::PeakEntry;

// Gate with its last field false, so it is disabled: a peak passing with only 3 dB below shows
// that tests using it see only the decoding codes.
const SnrGate kNoGate{13.0f, 10.0f, 6e-7f, false};

// A symmetric peak (no interpolation offset) with about the given SNR in dB.
PeakEntry centred_peak(std::uint16_t bin, double snr_db = 30.0) {
  const std::uint16_t noise_code = 7680;  // noise 10
  // Ten times the linear SNR, so that over noise 10 the ratio lands on the requested dB: 30 dB
  // gives 10 x 1000 = 10000, a ratio of 1000. The cast truncates, so the real SNR can sit slightly
  // under the request.
  const auto magnitude = static_cast<std::uint32_t>(10.0 * std::pow(10.0, snr_db / 10.0));
  // Equal left and right magnitudes at half the peak make the peak symmetric, so interpolation
  // moves it by zero bins and the amplitude is exactly the centre magnitude.
  return {noise_code, bin, magnitude / 2, magnitude, magnitude / 2};
}

// Bins are 61035.15625 Hz wide, which is 2.5e8 / 4096. Bin 2047 sits at 124938968 Hz as a float.
// From bin 2048 up, 2.5e8 is subtracted, so bin 2048 becomes 125 MHz - 250 MHz = -125 MHz.
TEST(ProcessPeak, CentredPeaksSitOnTheirBinWithUpperBinsNegative) {
  const auto at_2047 = process_peak(centred_peak(2047), kNoGate);
  // A drop code of 1 is the accepted value throughout these tests.
  EXPECT_EQ(at_2047.drop_reason, 1);
  EXPECT_EQ(at_2047.beat_hz, 124938968.0f);
  EXPECT_EQ(at_2047.beat_hz, 2047.0f * 61035.15625f);
  EXPECT_FLOAT_EQ(at_2047.amplitude, 10000.0f);
  // Noise code 7680 decodes to exactly 10, and the 30 dB default gives amplitude 10000.
  EXPECT_EQ(at_2047.noise, 10.0f);
  EXPECT_EQ(process_peak(centred_peak(2048), kNoGate).beat_hz, -1.25e8f);
  EXPECT_EQ(process_peak(centred_peak(4095), kNoGate).beat_hz, 4095.0f * 61035.15625f - 2.5e8f);
}

TEST(ProcessPeak, GaussianInterpolationRecoversTheFractionalBin) {
  // Samples of a Gaussian centred at bin 100.3 with width 1.2 bins.
  const auto sample = [](double x) {
    // The exponent's 2 x 1.44 is twice the variance for a width of 1.2 bins, and the 1e6 scale
    // keeps the integer samples precise.
    return static_cast<std::uint32_t>(1e6 * std::exp(-(x - 100.3) * (x - 100.3) / (2 * 1.44)));
  };
  const PeakEntry entry{768, 100, sample(99), sample(100), sample(101)};
  const auto peak = process_peak(entry, kNoGate);
  EXPECT_EQ(peak.drop_reason, 1);
  // Dividing by the bin width turns the beat frequency back into a fractional bin, which must come
  // out within a thousandth of 100.3.
  EXPECT_NEAR(peak.beat_hz / 61035.15625, 100.3, 1e-3);
  EXPECT_NEAR(peak.amplitude, 1e6, 1e6 * 1e-3);
}

TEST(ProcessPeak, CodesInTheirOrder) {
  struct Case {
    PeakEntry entry;
    std::uint8_t code;
  };
  // Each case trips exactly one check, and together they show the checks' order. A zero centre
  // magnitude with a zero noise code gives kNoPeak rather than kNoNoise, so the peak test runs
  // first. Bin 1 is too low. Bin 4096 lies past the last bin, 4095, and fails frequency
  // conversion.
  const Case cases[] = {
      {{0, 100, 1, 0, 1}, drop::kNoPeak},  // no peak, even with no noise either
      {{0, 100, 1, 5, 1}, drop::kNoNoise},
      {{768, 1, 500, 1000, 500}, drop::kBinTooLow},
      {{768, 100, 1000, 10, 10}, drop::kInterpolation},  // the maximum lies a bin away
      {{768, 100, 0, 1000, 0}, drop::kInterpolation},    // log(0): no interpolation
      {{768, 4096, 500, 1000, 500}, drop::kFrequencyConversion},
  };
  // The code is streamed as an int so that a failure prints a number rather than a character.
  for (const Case& c : cases) EXPECT_EQ(process_peak(c.entry, kNoGate).drop_reason, c.code) << int{c.code};
}

TEST(ProcessPeak, FailedInterpolationKeepsTheBinCentre) {
  // The centre magnitude 10 sits below its left neighbour, so interpolation fails. The peak still
  // keeps bin 2100's centre, 2100 x 61035.15625 - 2.5e8 = -121826171.875 Hz, and the raw magnitude
  // 10 as its amplitude.
  const auto usable = process_peak({768, 2100, 1000, 10, 10}, kNoGate);
  EXPECT_EQ(usable.drop_reason, drop::kInterpolation);
  EXPECT_EQ(usable.beat_hz, 2100.0f * 61035.15625f - 2.5e8f);
  EXPECT_EQ(usable.amplitude, 10.0f);

  // Here interpolation would fail as well, but the bin check comes first and reports kBinTooLow,
  // while amplitude and frequency keep bin 1's raw values.
  const auto unusable = process_peak({768, 1, 1000, 10, 1000}, kNoGate);
  EXPECT_EQ(unusable.drop_reason, drop::kBinTooLow);
  EXPECT_EQ(unusable.amplitude, 10.0f);
  EXPECT_EQ(unusable.beat_hz, 61035.15625f);
}

// The threshold is max(max_db - |beat| x slope, min_db), the formula the literal check further
// down writes out. Bin 82 lies at about 5.005 MHz and bin 2 at about 122 kHz.
TEST(ProcessPeak, SnrGateFallsWithBeatFrequencyToItsFloor) {
  const SnrGate gate;
  // About 5 MHz (bin 82): threshold at the 10 dB floor.
  EXPECT_EQ(process_peak(centred_peak(82, 10.4), gate).drop_reason, 1);
  EXPECT_EQ(process_peak(centred_peak(82, 9.9), gate).drop_reason, drop::kSnrGate);
  // Near 0 Hz (bin 2): about 13 dB.
  EXPECT_EQ(process_peak(centred_peak(2, 13.2), gate).drop_reason, 1);
  EXPECT_EQ(process_peak(centred_peak(2, 12.8), gate).drop_reason, drop::kSnrGate);
  // Exactly at the threshold is not above it.
  const SnrGate flat{13.0f, 13.0f, 0.0f, true};
  const PeakEntry exactly{768, 100, 10, 20, 10};  // amplitude 20 over noise 1: 13.0103 dB
  // With noise code 768 the noise is 1, so 20 over 1 clears a flat 13 dB gate.
  EXPECT_EQ(process_peak(exactly, flat).drop_reason, 1);
  // A threshold of exactly 10 log10(20) equals the peak's SNR, and the strict comparison then
  // drops it.
  const SnrGate at{10.0f * std::log10(20.0f), 0.0f, 0.0f, true};
  EXPECT_EQ(process_peak(exactly, at).drop_reason, drop::kSnrGate);
  // The gate leaves already-dropped peaks alone and is off when disabled.
  EXPECT_EQ(process_peak({768, 1, 1, 2, 1}, gate).drop_reason, drop::kBinTooLow);
  EXPECT_EQ(process_peak(centred_peak(82, 3.0), kNoGate).drop_reason, 1);
}

// All channels of a message at once decode each exactly as alone, through
// every path: usable, empty, failed interpolation, negative bins, gated.
TEST(ProcessPeaks, EachChannelDecodesBitForBitAsAlone) {
  // Eight entries, one per channel, cover an accepted peak, an empty one, a failed interpolation,
  // a log(0) case, a gated 9.9 dB peak, a huge right magnitude, a bin too low and the top bin
  // 4095.
  const PeakEntry entries[] = {
      centred_peak(2047),        {0, 100, 1, 0, 1},
      {768, 2100, 1000, 10, 10}, {768, 100, 0, 1000, 0},
      centred_peak(82, 9.9),     {768, 3000, 977, 1'200'345, 4'000'000'000},
      {768, 1, 500, 1000, 500},  {7680, 4095, 12'345, 99'999, 54'321},
  };
  stelor_interface_contract::PeaksMessage message;
  for (std::size_t channel = 0; channel < 8; ++channel) message.set_peak(channel, entries[channel]);
  // Each check runs under both the enabled default gate and the disabled one, so both gate paths
  // are covered.
  for (const SnrGate& gate : {SnrGate{}, kNoGate}) {
    const auto peaks = process_peaks(message, gate);
    for (std::size_t channel = 0; channel < 8; ++channel) {
      const auto alone = process_peak(entries[channel], gate);
      // Comparing bit patterns catches differences that float equality would hide, such as -0
      // against +0, or NaN payloads.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(peaks[channel].beat_hz), std::bit_cast<std::uint32_t>(alone.beat_hz));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(peaks[channel].amplitude), std::bit_cast<std::uint32_t>(alone.amplitude));
      EXPECT_EQ(peaks[channel].noise, alone.noise);
      EXPECT_EQ(peaks[channel].drop_reason, alone.drop_reason) << channel;
    }
  }
}

// The gate may decide without taking a logarithm. This test checks its verdicts against the plain
// dB formula across several gates and bins.
TEST(ProcessPeak, GateShortcutsDecideAsTheLogarithmWould) {
  // The gate's decision, computed literally.
  const auto literal_pass = [](float amplitude, float noise, float beat_hz, const SnrGate& gate) {
    const float snr_db = 10.0f * std::log10(amplitude / noise);
    // Strictly greater, matching the rule that a peak exactly at the threshold fails.
    return snr_db > std::max(gate.max_db - std::fabs(beat_hz) * gate.slope_db_per_hz, gate.min_db);
  };
  const SnrGate gates[] = {SnrGate{}, SnrGate{13.0f, 13.0f, 0.0f, true}, SnrGate{12.0f, 12.0f, 1e-6f, true}};
  for (const SnrGate& gate : gates) {
    for (std::uint16_t bin : {std::uint16_t{3}, std::uint16_t{40}, std::uint16_t{82}, std::uint16_t{3000}}) {
      // Symmetric peaks, so the amplitude is exactly mag_peak; noise 1.
      for (std::uint32_t magnitude = 9; magnitude <= 25; ++magnitude) {
        const PeakEntry entry{768, bin, magnitude / 2, magnitude, magnitude / 2};
        const auto peak = process_peak(entry, gate);
        // Interpolation must succeed, or the amplitude compared below would not be the
        // interpolated one.
        ASSERT_NE(peak.drop_reason, drop::kInterpolation);
        const bool pass = literal_pass(peak.amplitude, peak.noise, peak.beat_hz, gate);
        EXPECT_EQ(peak.drop_reason == 1, pass) << magnitude << " at bin " << bin;
      }
    }
  }
}

// The margin behind the gate's shortcut: every f32 ratio within 0.3% of
// either threshold's ratio (three times the margin) gets the logarithm's verdict.
TEST(ProcessPeak, EveryRatioNearAThresholdGetsTheLogarithmsVerdict) {
  // The gates include a steep slope from 30 dB down to a 3 dB floor, and a negative floor of -2
  // dB.
  const SnrGate gates[] = {SnrGate{}, SnrGate{13.0f, 13.0f, 0.0f, true}, SnrGate{30.0f, 3.0f, 1e-6f, true},
                           SnrGate{0.5f, -2.0f, 6e-7f, true}};
  for (const SnrGate& gate : gates) {
    // At 0 Hz the threshold is max_db; far out it is min_db.
    for (const float beat_hz : {0.0f, 1e8f}) {
      // At 1e8 Hz even the 1e-6 slope takes 100 dB off, so that gate sits on its 3 dB floor.
      const float threshold_db = std::max(gate.max_db - beat_hz * gate.slope_db_per_hz, gate.min_db);
      // The threshold in dB is converted to the linear amplitude ratio that sits exactly on it.
      const auto at_threshold = static_cast<float>(std::pow(10.0, threshold_db / 10.0));
      std::size_t disagreements = 0;
      // nextafter toward twice the value walks upward through every representable float in the
      // +/-0.3% window.
      for (float ratio = at_threshold * 0.997f; ratio < at_threshold * 1.003f;
           ratio = std::nextafter(ratio, 2.0f * ratio)) {
        const bool literal = 10.0f * std::log10(ratio) > threshold_db;
        // The bool adds 1 for each ratio where the gate and the logarithm disagree.
        disagreements += passes_snr_gate(ratio, 1.0f, beat_hz, gate) != literal;
      }
      EXPECT_EQ(disagreements, 0u) << gate.max_db << " dB to " << gate.min_db << " dB at " << beat_hz << " Hz";
    }
  }
}

// Builds a message whose timestamp seconds are 100 + ramp, so a block's time shows which half it
// came from. Every channel holds an accepted centred peak at bin 100.
stelor_interface_contract::PeaksMessage message(std::uint16_t ramp, std::uint8_t direction, std::uint8_t line,
                                                std::uint8_t sweep) {
  stelor_interface_contract::PeaksMessage peaks;
  peaks.set_timestamp(stelor_interface_contract::Timestamp(100 + ramp, 7));
  peaks.set_ramp_counter(ramp);
  peaks.set_chirp_direction(direction);
  peaks.set_line_index(line);
  peaks.set_sweep_direction(sweep);
  for (std::size_t channel = 0; channel < kChannelCount; ++channel) peaks.set_peak(channel, centred_peak(100));
  return peaks;
}

TEST(PeakPairBlock, MissingHalvesAndScanPosition) {
  const auto up = message(64, 0, 3, 0);
  const auto down = message(65, 1, 3, 0);
  const auto both = PeakPairBlock::create(up, down, 5792, SnrGate{});
  EXPECT_EQ(both.ramp_counter, 64);
  EXPECT_EQ(both.azimuth_idx, 2);
  EXPECT_EQ(both.elevation_base, 6);
  EXPECT_EQ(both.timestamp_seconds, 164u);
  EXPECT_EQ(both.up_peaks[3].drop_reason, 1);
  EXPECT_TRUE(both.is_consistent_pair());

  // With only the down half (ramp 65), the block's ramp counter is stepped back to 64 and its time
  // is taken from the down message. The missing up half is filled with kNoPeak, and the block no
  // longer counts as a consistent pair.
  const auto down_only = PeakPairBlock::create(std::nullopt, down, 5792, SnrGate{});
  EXPECT_EQ(down_only.ramp_counter, 64);
  EXPECT_EQ(down_only.timestamp_seconds, 165u);
  EXPECT_EQ(down_only.up_peaks[0].drop_reason, drop::kNoPeak);
  EXPECT_EQ(down_only.down_peaks[0].drop_reason, 1);
  EXPECT_FALSE(down_only.is_consistent_pair());
  // A down-only ramp 0 yields counter 0 rather than wrapping back to 65535.
  EXPECT_EQ(PeakPairBlock::create(std::nullopt, message(0, 1, 0, 0), 64, SnrGate{}).ramp_counter, 0);

  // Marking a copy leaves both untouched, and every channel of both halves takes the given code.
  auto marked = both;
  marked.mark_all_dropped(drop::kStaticLine);
  EXPECT_EQ(marked.up_peaks[0].drop_reason, drop::kStaticLine);
  EXPECT_EQ(marked.down_peaks[7].drop_reason, drop::kStaticLine);
}

TEST(PeakPairBlock, ColumnOrderIsMirroredForSweepDirectionOne) {
  struct Case {
    std::uint16_t ramp;
    std::uint8_t sweep;
    std::uint32_t ramps_per_frame;
    std::uint16_t azimuth_idx;
  };
  // With 2048 ramps per frame, sweep 0 maps ramp 2047 to column 63 and sweep 1 maps ramp 0 to
  // column 63. The other cases fix the results for zero, tiny and oversized frame sizes.
  const Case cases[] = {{0, 1, 2048, 63}, {2047, 1, 2048, 0}, {0, 0, 2048, 0}, {2047, 0, 2048, 63},
                        {0, 1, 0, 0},     {40, 1, 70000, 1},  {40, 1, 16, 0},  {2047, 1, 64, 0}};
  for (const Case& c : cases) {
    const auto block =
        PeakPairBlock::create(message(c.ramp, 0, 0, c.sweep), std::nullopt, c.ramps_per_frame, SnrGate{});
    EXPECT_EQ(block.azimuth_idx, c.azimuth_idx) << c.ramp << "/" << int{c.sweep} << "/" << c.ramps_per_frame;
  }
}

// Checks run in a fixed order and the first failure is returned. The up message needs direction 0
// and the down message direction 1. The down counter must be the up counter plus one, modulo
// 65536, so 65535 followed by 0 passes. Then the line index and the encoder position must match.
TEST(PeakPairBlock, PairCodesFirstMatchWins) {
  const auto up = message(10, 0, 2, 0);
  const auto down = message(11, 1, 2, 0);
  EXPECT_EQ(pair_code(up, down), 1);
  EXPECT_EQ(pair_code(down, up), drop::kChirpDirections);
  EXPECT_EQ(pair_code(up, message(12, 1, 2, 0)), drop::kRampCounters);
  EXPECT_EQ(pair_code(message(65535, 0, 2, 0), message(0, 1, 2, 0)), 1);
  // Direction and counter are correct here, so only the differing line index (3 against 2) can be
  // reported.
  EXPECT_EQ(pair_code(up, message(11, 1, 3, 0)), drop::kLineIndex);
  auto moved = down;
  // The copy differs only in encoder position, so the earlier checks pass and this one fails.
  moved.set_encoder_position(5);
  EXPECT_EQ(pair_code(up, moved), drop::kEncoderPosition);
}

}  // namespace
}  // namespace quelto::stelor_dsp
