/*
 * Runs the two background-noise calibrations against a CalibrationPort. Both first write the
 * unit's default mask; refinement then loops in refine_iterations: change to PointCloud, settle,
 * capture noise, refine the unconverged channels' weights, return to Idle and write the masks,
 * stopping early once every channel has converged. The converged flags persist across iterations,
 * so a channel that converged is never refined again. refine_iterations reports through left_idle
 * whether the sensor was ever moved, and only then does refine_background_noise return it to Idle
 * after an error.
 */
#include "stelor_calibration/background_noise.h"

#include <algorithm>

#include "logging_utils/log.h"

namespace quelto::stelor_calibration {
namespace {

using stelor_interface_contract::SdlState;

using Converged = std::array<bool, kMaskChannels>;

std::size_t converged_count(const Converged& converged) {
  return static_cast<std::size_t>(std::ranges::count(converged, true));
}

asio::awaitable<Result<ChannelMasks>> write_default_mask(const CalibrationUnit& unit, CalibrationPort& port) {
  QLOG_INFO("Writing default background-noise mask for box {} ({} channels)", unit.device_id, kMaskChannels);
  // The mask as written is returned, so refinement starts from exactly what the sensor now holds.
  ChannelMasks masks = copy_channels(unit.mask);
  if (auto written = co_await port.write_masks(masks); !written) co_return std::unexpected(written.error());
  co_return masks;
}

// Lowers the weights of every unconverged channel that saw a noise floor.
void refine_unconverged(std::uint32_t iteration, const NoiseCapture& capture, ChannelMasks& masks,
                        Converged& converged) {
  for (std::size_t channel = 0; channel < kMaskChannels; ++channel) {
    // A converged channel keeps the weights an earlier iteration gave it.
    if (converged[channel]) continue;
    const ChannelPeaks& peaks = capture.channels[channel];
    // A skipped channel stays unconverged and is tried again next iteration, so one uncovered
    // channel keeps the loop from ending early.
    if (peaks.bins.empty() || peaks.max_noise_code < kUsableNoiseCode) {
      QLOG_WARN(
          "background-noise refine iter {}: channel {} has no usable noise floor (peaks={}, max_noise={}); skipping "
          "— is the window covered?",
          iteration, channel, peaks.bins.size(), peaks.max_noise_code);
      continue;
    }
    RefinedChannel refined = refine_channel(masks[channel], peaks);
    masks[channel] = std::move(refined.weights);
    converged[channel] = refined.converged;
  }
}

// `left_idle` turns true once the first change to PointCloud succeeded.
asio::awaitable<Result<std::string>> refine_iterations(std::uint32_t iterations, ChannelMasks& masks,
                                                       CalibrationPort& port, bool& left_idle) {
  // Starts all false and lives across every iteration of this call.
  Converged converged{};
  // With 0 iterations the loop never runs: the sensor stays Idle and the result reports 0 channels
  // converged.
  for (std::uint32_t iteration = 1; iteration <= iterations; ++iteration) {
    if (auto moved = co_await port.transition_to(SdlState::PointCloud); !moved) {
      co_return std::unexpected(moved.error());
    }
    // Set only after a transition succeeded, so a refused first transition triggers no restore.
    left_idle = true;
    co_await port.settle();
    const NoiseCapture capture = co_await port.capture_noise();
    // Fewer than 800 peaks fails the whole refinement while the sensor streams; the caller then
    // returns it to Idle.
    if (capture.peaks < kMinCapturedPeaks) {
      co_return fail(
          "background-noise capture collected only {} peak(s) (need at least {}); is the sensor streaming and the "
          "calibration window covered?",
          capture.peaks, kMinCapturedPeaks);
    }
    refine_unconverged(iteration, capture, masks, converged);
    // Idle comes before the mask write so the bulk RAM write does not race the data stream.
    if (auto moved = co_await port.transition_to(SdlState::Idle); !moved) co_return std::unexpected(moved.error());
    if (auto written = co_await port.write_masks(masks); !written) co_return std::unexpected(written.error());
    QLOG_INFO("background-noise refine iter {}/{}: {}/{} channels converged", iteration, iterations,
              converged_count(converged), kMaskChannels);
    if (converged_count(converged) == kMaskChannels) {
      co_return fmt::format("refinement converged: all {} channels after {} iteration(s)", kMaskChannels, iteration);
    }
  }
  co_return fmt::format("refinement finished {} iteration(s) with {}/{} channels converged", iterations,
                        converged_count(converged), kMaskChannels);
}

}  // namespace

// The claim is held by value in the coroutine frame, so its lock is released only when the
// calibration ends.
asio::awaitable<Result<std::string>> apply_default_background_noise(ClaimedCalibration claim, CalibrationPort& port) {
  const CalibrationUnit& unit = claim.unit;
  if (auto written = co_await write_default_mask(unit, port); !written) co_return std::unexpected(written.error());
  QLOG_INFO("Default background-noise mask written for box {}", unit.device_id);
  co_return fmt::format("default mask written ({} channels)", kMaskChannels);
}

asio::awaitable<Result<std::string>> refine_background_noise(ClaimedCalibration claim,
                                                             std::optional<std::uint32_t> iterations,
                                                             CalibrationPort& port) {
  const CalibrationUnit& unit = claim.unit;
  // An explicit 0 is kept as 0; only an absent value becomes 5.
  const std::uint32_t rounds = iterations.value_or(kDefaultRefineIterations);
  auto masks = co_await write_default_mask(unit, port);
  if (!masks) co_return std::unexpected(masks.error());
  QLOG_INFO("Wrote default background-noise mask for box {}; starting refinement (up to {} iteration(s))",
            unit.device_id, rounds);

  bool left_idle = false;
  // The masks returned by the default write are refined in place.
  auto outcome = co_await refine_iterations(rounds, *masks, port, left_idle);
  // A sensor the refinement never moved is where it was: a restore would
  // only spend more SDL timeouts before the error is reported.
  if (!outcome && left_idle) {
    // One restore attempt; its failure is only logged and the refinement's own error is what gets
    // returned.
    if (auto restored = co_await port.transition_to(SdlState::Idle); !restored) {
      QLOG_ERROR("background-noise refine failed and could not restore Idle: {}", restored.error().to_string());
    }
  }
  co_return outcome;
}

}  // namespace quelto::stelor_calibration
