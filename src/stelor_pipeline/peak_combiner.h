#pragma once
// PeakCombiner: turns every PeakPairBlock into a PointsBlock of eight
// points. In neighbourhood mode each channel's beat frequencies are judged
// against the same channel in up to fourteen neighbouring ramp pairs: a peak
// no neighbour confirms is rejected, and the partner frequency is one the
// neighbourhood supports (the centre's own twin when it agrees, else a
// neighbour's Doppler). Twin-only mode pairs the literal twins. Blocks are
// judged at the centre of a 37-slot window, so output lags input by 18
// blocks; gaps and frame ends flush the window. Runs on the pipeline task.

#include <array>
#include <cstdint>

#include "quelto_types/sensor_state.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_dsp/mirror_velocity_lut.h"
#include "stelor_dsp/peak_combine_config.h"
#include "stelor_dsp/point_generation.h"
#include "stelor_pipeline/block_window.h"
#include "stelor_pipeline/outlier_config.h"
#include "stelor_pipeline/points_stream_message.h"

namespace quelto::stelor_pipeline {

// What point generation needs besides the block, passed through to it.
struct PointContext {
  const stelor_dsp::DspParams& params;
  const quelto_types::SensorState& state;
  const stelor_dsp::MirrorVelocityLut& lut;
  const stelor_dsp::MirrorDopplerTerms& terms;
};

// A block in the combiner's window, with what every centre it neighbours asks
// of it, worked out once as it enters.
struct WindowBlock {
  explicit WindowBlock(const stelor_dsp::PeakPairBlock& block);

  stelor_dsp::PeakPairBlock block;
  bool consistent;  // both halves present and consistent as one ramp pair
  // The up (0) and down (1) beat frequencies by channel, NaN where the peak is
  // not valid: NaN is within no tolerance of anything, so one comparison asks
  // both whether a peak is valid and whether it agrees.
  std::array<std::array<float, stelor_dsp::kChannelCount>, 2> usable_beats;
  // By direction and channel, 1 where the peak is valid. Wide lanes like the
  // beats', so that the combiner weighs all channels of a neighbour at once.
  std::array<std::array<std::uint32_t, stelor_dsp::kChannelCount>, 2> valid;
};

class PeakCombiner {
 public:
  // Logs its settings.
  PeakCombiner(const stelor_dsp::PeakCombineConfig& config, const RdOutlierConfig& tolerances);

  StageOutput process(const PointsStreamMessage& message, const PointContext& context);

 private:
  void push_and_process(const stelor_dsp::PeakPairBlock* block, const PointContext& context, StageOutput& out);
  stelor_dsp::PointArray combine_center(const WindowBlock& centre, const PointContext& context) const;
  stelor_dsp::PointArray twin_points(const stelor_dsp::PeakPairBlock& centre, const PointContext& context) const;

  BlockWindow<WindowBlock> window_;
  stelor_dsp::PeakCombineConfig config_;
  RdOutlierConfig tolerances_;
};

}  // namespace quelto::stelor_pipeline
