#include "stelor_pipeline/peak_combiner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"
#include "stelor_dsp/dsp_constants.h"
#include "stelor_dsp/point_generation.h"

namespace quelto::stelor_pipeline {
namespace {

using quelto_types::InternalPoint;
using stelor_dsp::BlockGeometry;
using stelor_dsp::PeakPairBlock;
using stelor_dsp::PointArray;
using stelor_dsp::ProcessedPeak;

constexpr std::size_t kMaxCandidates = 16;
constexpr float kNearBeatHz = 5e6f;

enum class Direction { Up, Down };

Direction opposite(Direction direction) { return direction == Direction::Up ? Direction::Down : Direction::Up; }

// The index of a direction in WindowBlock::usable_beats.
std::size_t index_of(Direction direction) { return direction == Direction::Up ? 0 : 1; }

const ProcessedPeak& peak_of(const PeakPairBlock& block, Direction direction, std::size_t channel) {
  return direction == Direction::Up ? block.up_peaks[channel] : block.down_peaks[channel];
}

bool is_valid(const ProcessedPeak& peak) { return peak.drop_reason == stelor_dsp::drop::kValid; }

using ChannelBeats = std::array<float, stelor_dsp::kChannelCount>;
// Counts, or flags of 0 and 1, channel by channel: loops over the channels of
// these arrays and ChannelBeats compile to a few vector instructions.
using ChannelCounts = std::array<std::uint32_t, stelor_dsp::kChannelCount>;

// Whether a beat frequency agrees with a reference one. False for NaN, so for
// the NaN of a peak that is not valid.
bool within(float beat_hz, float reference_hz, float tolerance) {
  return std::fabs(beat_hz - reference_hz) <= tolerance;
}

// Results a second attempt with the other anchor may improve on.
bool worth_retrying(std::uint8_t code) {
  return (code >= 10 && code <= 16) || code == stelor_dsp::drop::kTooFewInliers ||
         code == stelor_dsp::drop::kNoSurvivor || code == stelor_dsp::drop::kZeroRange ||
         code == stelor_dsp::drop::kNegativeRange || code == stelor_dsp::drop::kRangeBounds ||
         code == stelor_dsp::drop::kDopplerBounds;
}

float pair_doppler(const PeakPairBlock& block, std::size_t channel) {
  return (block.up_peaks[channel].beat_hz + block.down_peaks[channel].beat_hz) * stelor_dsp::kHalfWavelengthM * 0.5f;
}

// The beat-frequency tolerance of a peak: static, or growing linearly with
// the beat frequency (that is, with range) from the range/Doppler tolerances.
struct BeatTolerance {
  std::optional<float> static_hz;
  float minimum;
  float maximum;
  float reference_hz;  // the beat frequency of a target at the reference range

  float at(float beat_hz) const {
    if (static_hz) return *static_hz;
    if (!(std::isfinite(reference_hz) && reference_hz > 0.0f)) return minimum;
    return minimum + (maximum - minimum) * std::fabs(beat_hz) / reference_hz;
  }
};

// Where a candidate partner beat comes from: a neighbour's index, or the centre.
constexpr std::size_t kFromCentre = stelor_dsp::kMaxNeighbors;

struct Candidate {
  float beat_hz;
  std::size_t source;  // neighbour index or kFromCentre
};

// A short list with a fixed capacity, for the per-block working sets.
template <class T, std::size_t N>
struct FixedList {
  std::array<T, N> items;
  std::size_t size = 0;
  void push_back(const T& item) { items[size++] = item; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + size; }
};

// Combines the channels of one centre block against its neighbours.
class CentreCombination {
 public:
  CentreCombination(const WindowBlock& centre, const BlockWindow<WindowBlock>& window,
                    const stelor_dsp::PeakCombineConfig& config, const RdOutlierConfig& tolerances,
                    const PointContext& context)
      : centre_(centre.block), config_(config), context_(context) {
    for (const std::size_t slot : kNeighbourSlots) {
      const auto& neighbour = window.slot(slot);
      if (neighbour && std::abs(neighbour->block.azimuth_idx - centre_.azimuth_idx) <= 1 &&
          std::abs(neighbour->block.elevation_base - centre_.elevation_base) <= 4) {
        consistent_[neighbours_.size] = neighbour->consistent;
        neighbours_.push_back(&*neighbour);
      }
    }
    consistent_[kFromCentre] = centre.consistent;
    bandwidth_ = stelor_dsp::chirp_bandwidth_hz(context.params, context.state);
    const float metres_to_hz = 2.0f * bandwidth_ / stelor_dsp::kSpeedOfLightTimesRampM;
    tolerance_ = {
        config.beat_thresh_hz,
        tolerances.doppler_thresh_min_mps * stelor_dsp::kBeatHzPerMps + tolerances.range_thresh_min_m * metres_to_hz,
        tolerances.doppler_thresh_max_mps * stelor_dsp::kBeatHzPerMps + tolerances.range_thresh_max_m * metres_to_hz,
        tolerances.ref_range_m * metres_to_hz};
    geometry_ = BlockGeometry::create(centre_, context.params, context.state, context.lut, context.terms);
    min_inliers_ = config.beat_outlier_removal ? config.cluster_min_size : 0;
    for (const Direction anchor_direction : {Direction::Up, Direction::Down}) {
      count_agreement(centre, anchor_direction);
    }
  }

  InternalPoint channel_point(std::size_t channel) const {
    const std::size_t up_inliers = inliers(Direction::Up, channel);
    const std::size_t down_inliers = inliers(Direction::Down, channel);
    const Direction first = up_inliers > down_inliers ? Direction::Up : Direction::Down;
    const InternalPoint point = try_orientation(first, std::max(up_inliers, down_inliers), channel);
    if (!worth_retrying(point.drop_reason)) return point;
    return try_orientation(opposite(first), std::min(up_inliers, down_inliers), channel);
  }

 private:
  // What try_orientation asks of the neighbours with `anchor_direction` as
  // the anchor, for all channels at once and without a branch; the anchor's
  // tolerance is the one for all comparisons.
  void count_agreement(const WindowBlock& centre, Direction anchor_direction) {
    const std::size_t anchor = index_of(anchor_direction);
    const std::size_t partner = index_of(opposite(anchor_direction));
    const ChannelBeats& own_anchor = centre.usable_beats[anchor];
    const ChannelBeats& own_partner = centre.usable_beats[partner];
    ChannelBeats tolerance;
    for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
      tolerance[channel] = tolerance_.at(peak_of(centre_, anchor_direction, channel).beat_hz);
    }
    ChannelCounts inliers{};
    ChannelCounts support{};
    // The centre's own partner is a candidate too; it is beyond the tolerance
    // of itself only when infinite or with a NaN tolerance.
    ChannelCounts strays;
    for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
      strays[channel] =
          centre.valid[partner][channel] & !within(own_partner[channel], own_partner[channel], tolerance[channel]);
    }
    for (std::size_t index = 0; index < neighbours_.size; ++index) {
      const WindowBlock& neighbour = *neighbours_.items[index];
      for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
        const std::uint32_t agrees =
            within(neighbour.usable_beats[anchor][channel], own_anchor[channel], tolerance[channel]);
        const std::uint32_t supports =
            within(neighbour.usable_beats[partner][channel], own_partner[channel], tolerance[channel]);
        inliers[channel] += agrees;
        support[channel] += supports;
        strays[channel] |= agrees & neighbour.valid[partner][channel] & !supports;
      }
    }
    inliers_[anchor] = inliers;
    own_pair_support_[anchor] = support;
    strays_[anchor] = strays;
  }

  // Neighbours whose peak of `direction` agrees with the centre's.
  std::size_t inliers(Direction direction, std::size_t channel) const { return inliers_[index_of(direction)][channel]; }

  InternalPoint try_orientation(Direction anchor_direction, std::size_t inlier_count, std::size_t channel) const {
    const ProcessedPeak& anchor = peak_of(centre_, anchor_direction, channel);
    const Direction partner_direction = opposite(anchor_direction);
    const ProcessedPeak& partner = peak_of(centre_, partner_direction, channel);
    if (!is_valid(anchor)) return placeholder(anchor.drop_reason, channel);
    const float tolerance = tolerance_.at(anchor.beat_hz);
    if (inlier_count < min_inliers_) return placeholder(stelor_dsp::drop::kTooFewInliers, channel);

    // When the partner survives and every candidate agrees with it, the
    // median survivor (whichever it is) agrees with it too: the own pair
    // stands without judging the others (the usual case on a surface).
    const bool partner_stands = is_valid(partner) &&
                                survives({partner.beat_hz, kFromCentre}, anchor_direction, tolerance, channel) &&
                                strays_[index_of(anchor_direction)][channel] == 0;
    Candidate chosen{partner.beat_hz, kFromCentre};
    if (!partner_stands) {
      FixedList<Candidate, kMaxCandidates> survivors;
      for (const Candidate& candidate : candidates(anchor_direction, tolerance, channel)) {
        if (survives(candidate, anchor_direction, tolerance, channel)) survivors.push_back(candidate);
      }
      if (survivors.size == 0) return placeholder(stelor_dsp::drop::kNoSurvivor, channel);
      chosen = median_survivor(survivors, channel);
    }
    float range = 0.0f;
    float doppler = 0.0f;
    std::uint8_t method = 0;
    float amplitude_up = anchor.amplitude;
    float noise_up = anchor.noise;
    float amplitude_down = anchor.amplitude;
    float noise_down = anchor.noise;
    if (is_valid(partner) && std::fabs(partner.beat_hz - chosen.beat_hz) <= tolerance) {
      const ProcessedPeak& up = centre_.up_peaks[channel];
      const ProcessedPeak& down = centre_.down_peaks[channel];
      range = ((up.beat_hz - down.beat_hz) * stelor_dsp::kSpeedOfLightTimesRampM / (2.0f * bandwidth_)) * 0.5f;
      doppler = (up.beat_hz + down.beat_hz) * stelor_dsp::kHalfWavelengthM * 0.5f;
      amplitude_up = up.amplitude;
      noise_up = up.noise;
      amplitude_down = down.amplitude;
      noise_down = down.noise;
      method = config_.beat_outlier_removal ? stelor_dsp::combine::kOwnPairConfirmed
                                            : stelor_dsp::combine::kOwnPairUnfiltered;
    } else {
      doppler = pair_doppler(block_of(chosen), channel);
      const float doppler_hz = doppler * stelor_dsp::kBeatHzPerMps;
      const float range_hz =
          anchor_direction == Direction::Up ? anchor.beat_hz - doppler_hz : doppler_hz - anchor.beat_hz;
      range = range_hz * stelor_dsp::kSpeedOfLightTimesRampM / (2.0f * bandwidth_);
      method = std::fabs(anchor.beat_hz) > kNearBeatHz ? stelor_dsp::combine::kNeighbourDopplerFar
                                                       : stelor_dsp::combine::kNeighbourDopplerNear;
    }
    return stelor_dsp::finalize_point(static_cast<std::uint8_t>(channel), centre_.azimuth_idx, centre_.elevation_base,
                                      geometry_, method, amplitude_up, noise_up, amplitude_down, noise_down, range,
                                      doppler, stelor_dsp::drop::kValid, context_.params, context_.state);
  }

  const PeakPairBlock& block_of(const Candidate& candidate) const {
    return candidate.source == kFromCentre ? centre_ : neighbours_.items[candidate.source]->block;
  }

  // The partner beats the anchor's neighbourhood offers: the centre's own,
  // then those of the neighbours that agree on the anchor, in neighbour order.
  FixedList<Candidate, kMaxCandidates> candidates(Direction anchor_direction, float tolerance,
                                                  std::size_t channel) const {
    const ProcessedPeak& anchor = peak_of(centre_, anchor_direction, channel);
    const Direction partner_direction = opposite(anchor_direction);
    const ProcessedPeak& partner = peak_of(centre_, partner_direction, channel);
    FixedList<Candidate, kMaxCandidates> candidates;
    if (is_valid(partner)) candidates.push_back({partner.beat_hz, kFromCentre});
    for (std::size_t index = 0; index < neighbours_.size; ++index) {
      const WindowBlock& neighbour = *neighbours_.items[index];
      const ProcessedPeak& other = peak_of(neighbour.block, partner_direction, channel);
      if (within(neighbour.usable_beats[index_of(anchor_direction)][channel], anchor.beat_hz, tolerance) &&
          is_valid(other)) {
        candidates.push_back({other.beat_hz, index});
      }
    }
    return candidates;
  }

  // From a consistent pair with a positive range and, when required, supported
  // by enough neighbours other than its own block.
  bool survives(const Candidate& candidate, Direction anchor_direction, float tolerance, std::size_t channel) const {
    const PeakPairBlock& block = block_of(candidate);
    if (!consistent_[candidate.source] || !(block.up_peaks[channel].beat_hz > block.down_peaks[channel].beat_hz)) {
      return false;
    }
    if (candidate.source == kFromCentre) return own_pair_support_[index_of(anchor_direction)][channel] >= min_inliers_;
    if (min_inliers_ == 0) return true;
    std::size_t support = 0;
    for (std::size_t index = 0; index < neighbours_.size; ++index) {
      if (index == candidate.source) continue;
      const float beat_hz = neighbours_.items[index]->usable_beats[index_of(opposite(anchor_direction))][channel];
      if (within(beat_hz, candidate.beat_hz, tolerance) && ++support >= min_inliers_) return true;
    }
    return false;
  }

  // The survivor with the median beat frequency; of two middle ones the upper
  // only when its Doppler is strictly smaller in magnitude.
  Candidate median_survivor(FixedList<Candidate, kMaxCandidates>& survivors, std::size_t channel) const {
    // Insertion sort: stable, and safe with values that do not compare.
    auto& items = survivors.items;
    for (std::size_t i = 1; i < survivors.size; ++i) {
      const Candidate moving = items[i];
      std::size_t j = i;
      for (; j > 0 && moving.beat_hz < items[j - 1].beat_hz; --j) items[j] = items[j - 1];
      items[j] = moving;
    }
    const std::size_t count = survivors.size;
    if (count % 2 == 1) return items[count / 2];
    const Candidate& lower = items[count / 2 - 1];
    const Candidate& upper = items[count / 2];
    return std::fabs(pair_doppler(block_of(upper), channel)) < std::fabs(pair_doppler(block_of(lower), channel))
               ? upper
               : lower;
  }

  InternalPoint placeholder(std::uint8_t code, std::size_t channel) const {
    const ProcessedPeak& up = centre_.up_peaks[channel];
    const ProcessedPeak& down = centre_.down_peaks[channel];
    return stelor_dsp::finalize_point(static_cast<std::uint8_t>(channel), centre_.azimuth_idx, centre_.elevation_base,
                                      geometry_, stelor_dsp::combine::kPlaceholder, up.amplitude, up.noise,
                                      down.amplitude, down.noise, 0.0f, 0.0f, code, context_.params, context_.state);
  }

  const PeakPairBlock& centre_;
  const stelor_dsp::PeakCombineConfig& config_;
  const PointContext& context_;
  FixedList<const WindowBlock*, stelor_dsp::kMaxNeighbors> neighbours_;
  // By anchor direction, channel by channel: the neighbours whose anchor
  // peak agrees with the centre's (its inliers); the neighbours whose partner
  // peak agrees with the centre's (the own pair's support); and 1 where a
  // candidate partner lies beyond the anchor's tolerance of the centre's.
  std::array<ChannelCounts, 2> inliers_{};
  std::array<ChannelCounts, 2> own_pair_support_{};
  std::array<ChannelCounts, 2> strays_{};
  // Whether each neighbour (by index) and the centre (kFromCentre) is a consistent pair.
  std::array<bool, stelor_dsp::kMaxNeighbors + 1> consistent_{};
  float bandwidth_ = 0;
  BeatTolerance tolerance_{};
  BlockGeometry geometry_;
  std::uint64_t min_inliers_ = 0;
};

std::string snr_gate_text(const stelor_dsp::PeakCombineConfig& config) {
  if (!config.snr_pre_threshold_enabled) return "disabled";
  return fmt::format("enabled (max={:.1f}dB, min={:.1f}dB, slope={} dB/Hz)", config.snr_pre_threshold_max_db,
                     config.snr_pre_threshold_min_db, float_exponent_text(config.snr_pre_threshold_slope_db_per_hz, 2));
}

}  // namespace

WindowBlock::WindowBlock(const PeakPairBlock& block) : block(block), consistent(block.is_consistent_pair()) {
  for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
    for (const Direction direction : {Direction::Up, Direction::Down}) {
      const ProcessedPeak& peak = peak_of(block, direction, channel);
      usable_beats[index_of(direction)][channel] =
          is_valid(peak) ? peak.beat_hz : std::numeric_limits<float>::quiet_NaN();
      valid[index_of(direction)][channel] = is_valid(peak);
    }
  }
}

PeakCombiner::PeakCombiner(const stelor_dsp::PeakCombineConfig& config, const RdOutlierConfig& tolerances)
    : config_(config), tolerances_(tolerances) {
  QLOG_INFO(
      "PeakCombiner: twin_only={}, beat_outlier_removal={}, cluster_min_size={}, rd_outlier=(range [{:.3f}, {:.3f}]m, "
      "doppler [{:.3f}, {:.3f}]m/s, ref_range {:.1f}m), beat_thresh={}, snr_pre_threshold={}",
      config.twin_only, config.beat_outlier_removal, config.cluster_min_size, tolerances.range_thresh_min_m,
      tolerances.range_thresh_max_m, tolerances.doppler_thresh_min_mps, tolerances.doppler_thresh_max_mps,
      tolerances.ref_range_m,
      config.beat_thresh_hz ? fmt::format("{:.1f}Hz (static override)", *config.beat_thresh_hz)
                            : std::string("range-dependent (derived from rd_outlier)"),
      snr_gate_text(config));
}

StageOutput PeakCombiner::process(const PointsStreamMessage& message, const PointContext& context) {
  StageOutput out;
  if (const auto* block = std::get_if<PeakPairBlock>(&message)) {
    push_and_process(block, context, out);
  } else if (std::holds_alternative<quelto_types::PointsBlock>(message)) {
    out.push_back(message);
  } else if (const auto* gap = std::get_if<Gap>(&message)) {
    for (std::size_t i = 0; i < kCentreSlot; ++i) push_and_process(nullptr, context, out);
    const std::size_t skipped = std::min<std::size_t>(gap->missing_pairs, kWindowSlots);
    for (std::size_t i = 0; i < skipped; ++i) window_.push_empty();
    out.push_back(message);
  } else {
    window_.flush([&] { push_and_process(nullptr, context, out); });
    out.push_back(message);
  }
  return out;
}

void PeakCombiner::push_and_process(const PeakPairBlock* block, const PointContext& context, StageOutput& out) {
  if (block != nullptr) {
    window_.emplace(*block);
  } else {
    window_.push_empty();
  }
  const auto& centre = window_.centre();
  if (!centre) return;
  auto& points = std::get<quelto_types::PointsBlock>(out.emplace_back(std::in_place_type<quelto_types::PointsBlock>));
  points.timestamp_seconds = centre->block.timestamp_seconds;
  points.timestamp_nanoseconds = centre->block.timestamp_nanoseconds;
  points.ramp_counter = centre->block.ramp_counter;
  points.sweep_direction = centre->block.sweep_direction;
  points.points = config_.twin_only ? twin_points(centre->block, context) : combine_center(*centre, context);
}

PointArray PeakCombiner::combine_center(const WindowBlock& centre, const PointContext& context) const {
  const CentreCombination combination(centre, window_, config_, tolerances_, context);
  PointArray points{};
  for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
    points[channel] = combination.channel_point(channel);
  }
  return points;
}

PointArray PeakCombiner::twin_points(const PeakPairBlock& centre, const PointContext& context) const {
  if (centre.up_message && centre.down_message) {
    return stelor_dsp::process_peak_pair(centre, context.params, context.state, context.lut, context.terms);
  }
  const auto geometry = BlockGeometry::create(centre, context.params, context.state, context.lut, context.terms);
  PointArray points{};
  for (std::size_t channel = 0; channel < stelor_dsp::kChannelCount; ++channel) {
    const ProcessedPeak& up = centre.up_peaks[channel];
    const ProcessedPeak& down = centre.down_peaks[channel];
    points[channel] = stelor_dsp::finalize_point(
        static_cast<std::uint8_t>(channel), centre.azimuth_idx, centre.elevation_base, geometry,
        stelor_dsp::combine::kPlaceholder, up.amplitude, up.noise, down.amplitude, down.noise, 0.0f, 0.0f,
        is_valid(up) ? down.drop_reason : up.drop_reason, context.params, context.state);
  }
  return points;
}

}  // namespace quelto::stelor_pipeline
