#pragma once
// SpatialOutlierFilter: the last stage before the frame assembler. It checks
// every valid point against the valid points of the neighbouring ramp pairs
// (the same 37-slot window as the combiner) and drops points that are
// isolated (51) or whose Doppler-close neighbours lend too little confidence
// (52). It never removes a point, only marks it. Runs on the pipeline task.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "stelor_pipeline/block_window.h"
#include "stelor_pipeline/outlier_config.h"
#include "stelor_pipeline/points_stream_message.h"

namespace quelto::stelor_pipeline {

// How much a point's combine method is trusted.
float point_confidence(std::uint8_t combine_method);

// A neighbour's valid point as the filter weighs it.
struct NeighborSample {
  float range_m;
  float doppler_mps;
  float confidence;
  std::uint8_t elevation_idx;
};

// A block in the filter's window with its valid points as samples grouped by
// elevation band, worked out once as it enters rather than again for each of
// the fourteen centres it neighbours.
struct FilterBlock {
  explicit FilterBlock(const quelto_types::PointsBlock& block);

  static constexpr std::size_t kMaxSamples = std::tuple_size_v<decltype(quelto_types::PointsBlock::points)>;
  static constexpr std::size_t kBands = 8;

  quelto_types::PointsBlock block;
  // By band, and in point order within a band: band b's samples are
  // samples[band_starts[b]] up to samples[band_starts[b + 1]].
  std::array<NeighborSample, kMaxSamples> samples{};
  std::array<std::uint8_t, kBands + 1> band_starts{};
};

struct SpatialFilterCounters {
  std::uint64_t validated = 0;
  std::uint64_t rejected_cluster = 0;
  std::uint64_t rejected_support = 0;
  std::uint64_t dropped_blocks = 0;  // empty slots inserted for gaps
};

class SpatialOutlierFilter {
 public:
  // Logs its settings.
  SpatialOutlierFilter(const SpatialOutlierConfig& config, const RdOutlierConfig& tolerances);
  SpatialOutlierFilter(const SpatialOutlierFilter&) = delete;
  SpatialOutlierFilter& operator=(const SpatialOutlierFilter&) = delete;
  // Logs the counters.
  ~SpatialOutlierFilter();

  StageOutput process(const PointsStreamMessage& message);
  const SpatialFilterCounters& counters() const { return counters_; }

 private:
  void process_block(const quelto_types::PointsBlock* block, StageOutput& out);

  BlockWindow<FilterBlock> window_;
  SpatialOutlierConfig config_;
  RdOutlierConfig tolerances_;
  SpatialFilterCounters counters_;
};

}  // namespace quelto::stelor_pipeline
