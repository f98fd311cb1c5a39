#pragma once
// PointsStreamMessage: what the pipeline stages pass along, in stream order:
// ramp pairs of peaks (from the sequencer), blocks of eight points (from the
// combiner), gaps of lost ramp pairs, and frame ends. Each stage returns its
// output for one input as a StageOutput.

#include <cstdint>
#include <variant>

#include "quelto_types/point_data.h"
#include "stelor_dsp/peak_pair_block.h"
#include "stelor_pipeline/inline_vector.h"

namespace quelto::stelor_pipeline {

struct Gap {
  std::uint16_t missing_pairs = 0;
};

struct EndOfFrame {
  std::uint32_t frame_index = 0;
  std::uint16_t dropped_ramps = 0;
};

using PointsStreamMessage = std::variant<stelor_dsp::PeakPairBlock, quelto_types::PointsBlock, Gap, EndOfFrame>;
using StageOutput = InlineVector<PointsStreamMessage, 4>;

}  // namespace quelto::stelor_pipeline
