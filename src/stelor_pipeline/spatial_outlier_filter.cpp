#include "stelor_pipeline/spatial_outlier_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "logging_utils/log.h"
#include "stelor_dsp/dsp_constants.h"

namespace quelto::stelor_pipeline {
namespace {

constexpr int kElevationReach = 4;  // two elevation lines
constexpr std::size_t kBands = FilterBlock::kBands;
constexpr int kElevationStepsPerBand = 32;  // one channel's lines
// A neighbour block gives at most one sample per band; with elevation lines
// beyond the usual ones (a hostile line index) a band takes at most this many.
constexpr std::size_t kMaxSamplesPerBand = 16;

bool is_valid(const quelto_types::InternalPoint& point) { return point.drop_reason == quelto_types::kValidPoint; }

std::size_t band_of(std::uint8_t elevation_idx) {
  return std::min<std::size_t>(elevation_idx / kElevationStepsPerBand, kBands - 1);
}

// What the samples weighed so far lend a point.
struct Tally {
  std::uint32_t valid = 0;  // samples within reach of its elevation
  std::uint32_t close = 0;  // of those, the range- and Doppler-close ones
  float support = 0.0f;     // the confidence of the Doppler-close ones
};

}  // namespace

// Every confidence is 0 or a power of two from 1/16 to 1, so any sum of the
// at most 112 samples of a block is a multiple of 1/16 below 2^7: exact in
// f32 whatever the order of the additions. That lets the filter add its
// samples band by band instead of in neighbour order, and stop early, with
// the same verdict. A test checks every method's confidence against this.
float point_confidence(std::uint8_t combine_method) {
  switch (combine_method) {
    case 10: return 1.0f;
    case 11: return 0.5f;
    case 12: return 1.0f;
    case 13: return 0.25f;
    case 14: return 0.0625f;
    default: return 0.0f;
  }
}

FilterBlock::FilterBlock(const quelto_types::PointsBlock& block) : block(block) {
  std::array<std::uint8_t, kBands> band_sizes{};
  for (const auto& point : block.points) {
    if (is_valid(point)) ++band_sizes[band_of(point.elevation_idx)];
  }
  for (std::size_t band = 0; band < kBands; ++band) {
    band_starts[band + 1] = static_cast<std::uint8_t>(band_starts[band] + band_sizes[band]);
  }
  std::array<std::uint8_t, kBands> next{};
  std::copy_n(band_starts.begin(), kBands, next.begin());
  for (const auto& point : block.points) {
    if (!is_valid(point)) continue;
    samples[next[band_of(point.elevation_idx)]++] = {point.range_m, point.doppler_mps,
                                                     point_confidence(point.combine_method), point.elevation_idx};
  }
}

SpatialOutlierFilter::SpatialOutlierFilter(const SpatialOutlierConfig& config, const RdOutlierConfig& tolerances)
    : config_(config), tolerances_(tolerances) {
  QLOG_INFO(
      "SpatialOutlierFilter: enabled={}, rd_outlier=(range [{:.2f}, {:.2f}]m, doppler [{:.2f}, {:.2f}]m/s, ref_range "
      "{:.1f}m), min_valid_neighbors={}, point_cluster_size={}, support_threshold={:.3f}",
      config.enabled, tolerances.range_thresh_min_m, tolerances.range_thresh_max_m, tolerances.doppler_thresh_min_mps,
      tolerances.doppler_thresh_max_mps, tolerances.ref_range_m, config.min_valid_neighbors, config.point_cluster_size,
      config.support_threshold);
}

SpatialOutlierFilter::~SpatialOutlierFilter() {
  const std::uint64_t rejected = counters_.rejected_cluster + counters_.rejected_support;
  const std::uint64_t judged = rejected + counters_.validated;
  QLOG_INFO("SpatialOutlierFilter shutting down");
  QLOG_INFO("  Points validated: {}, rejected: {} (cluster: {}, support: {}) [{:.2f}%]", counters_.validated, rejected,
            counters_.rejected_cluster, counters_.rejected_support,
            judged == 0 ? 0.0 : static_cast<double>(rejected) * 100.0 / static_cast<double>(judged));
  if (counters_.dropped_blocks > 0) {
    QLOG_WARN("  Dropped blocks (from upstream): {}", counters_.dropped_blocks);
  } else {
    QLOG_INFO("  No dropped blocks from upstream");
  }
}

StageOutput SpatialOutlierFilter::process(const PointsStreamMessage& message) {
  StageOutput out;
  if (const auto* block = std::get_if<quelto_types::PointsBlock>(&message)) {
    process_block(block, out);
  } else if (const auto* gap = std::get_if<Gap>(&message)) {
    const std::size_t pushes = std::min<std::size_t>(gap->missing_pairs, kWindowSlots);
    for (std::size_t i = 0; i < pushes; ++i) process_block(nullptr, out);
    counters_.dropped_blocks += gap->missing_pairs;
  } else if (std::holds_alternative<EndOfFrame>(message)) {
    window_.flush([&] { process_block(nullptr, out); });
    out.push_back(message);
  } else {
    QLOG_ERROR("SpatialOutlierFilter received unexpected PeakPairBlock — should have been converted upstream");
  }
  return out;
}

void SpatialOutlierFilter::process_block(const quelto_types::PointsBlock* incoming, StageOutput& out) {
  if (incoming != nullptr) {
    window_.emplace(*incoming);
  } else {
    window_.push_empty();
  }
  const auto& centre = window_.centre();
  if (!centre) return;
  // A copy, made right in the output: the window keeps blocks as received, so
  // neighbours are judged by the combiner's codes, not by this filter's.
  auto& block = std::get<quelto_types::PointsBlock>(
      out.emplace_back(std::in_place_type<quelto_types::PointsBlock>, centre->block));
  if (!config_.enabled) {
    counters_.validated += static_cast<std::uint64_t>(std::ranges::count_if(block.points, is_valid));
    return;
  }

  // The neighbours within one column, in the order their samples are weighed.
  std::array<const FilterBlock*, kNeighbourSlots.size()> neighbours;
  std::size_t neighbour_count = 0;
  for (const std::size_t position : kNeighbourSlots) {
    const auto& neighbour = window_.slot(position);
    if (neighbour && std::abs(neighbour->block.points[0].azimuth_idx - centre->block.points[0].azimuth_idx) <= 1) {
      neighbours[neighbour_count++] = &*neighbour;
    }
  }

  for (auto& point : block.points) {
    if (!is_valid(point)) continue;
    const auto [range_tolerance, doppler_tolerance] = tolerances_.tolerances_at(point.range_m);
    // Only a point within reach of its band's edge can have samples in the next band.
    const std::size_t own_band = band_of(point.elevation_idx);
    const int within_band = point.elevation_idx - static_cast<int>(own_band) * kElevationStepsPerBand;
    const std::size_t first_band = own_band > 0 && within_band < kElevationReach ? own_band - 1 : own_band;
    const std::size_t last_band =
        own_band + 1 < kBands && within_band >= kElevationStepsPerBand - kElevationReach ? own_band + 1 : own_band;
    // The counts only grow (confidences are never negative), so once all
    // three tests pass the rest cannot change the verdict.
    const float support_needed = std::max(config_.support_threshold - point_confidence(point.combine_method), 0.0f);
    Tally tally;
    const auto settled = [&] {
      return tally.valid >= config_.min_valid_neighbors && tally.close >= config_.point_cluster_size &&
             !(support_needed > tally.support);
    };
    for (std::size_t band = first_band; band <= last_band && !settled(); ++band) {
      std::size_t weighed = 0;
      for (std::size_t index = 0; index < neighbour_count && weighed < kMaxSamplesPerBand && !settled(); ++index) {
        const FilterBlock& neighbour = *neighbours[index];
        for (std::size_t i = neighbour.band_starts[band];
             i < neighbour.band_starts[band + 1] && weighed < kMaxSamplesPerBand; ++i, ++weighed) {
          const NeighborSample& sample = neighbour.samples[i];
          if (std::abs(sample.elevation_idx - point.elevation_idx) > kElevationReach) continue;
          ++tally.valid;
          if (std::fabs(point.doppler_mps - sample.doppler_mps) <= doppler_tolerance) {
            tally.support += sample.confidence;
            if (std::fabs(point.range_m - sample.range_m) <= range_tolerance) ++tally.close;
          }
        }
      }
    }
    if (tally.valid < config_.min_valid_neighbors || tally.close < config_.point_cluster_size) {
      point.drop_reason = stelor_dsp::drop::kIsolated;
      ++counters_.rejected_cluster;
    } else if (support_needed > tally.support) {
      point.drop_reason = stelor_dsp::drop::kUnsupported;
      ++counters_.rejected_support;
    } else {
      ++counters_.validated;
    }
  }
}

}  // namespace quelto::stelor_pipeline
