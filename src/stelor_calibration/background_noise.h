#pragma once
// The two background-noise calibrations of a primary client, from the
// preconditions to the result text:
// - apply default: write the unit's compiled-in mask into the sensor's eight
//   mask RAMs; the sensor stays Idle.
// - refine: write the default, then per iteration stream with the window
//   covered (PointCloud), capture the noise, lower the weights of the bins
//   where it shows (refine_channel), go back to Idle and write the result,
//   until every channel converges or the iterations run out. Any error after
//   the first transition returns the sensor to Idle first.
// Both run on a claim (claim_calibration) and hold its lock until they end.
// The client's register-I/O, SDL and pipeline machinery is reached through a
// CalibrationPort.
//
// Tasks on the client's runtime, one calibration per client at a time.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "logging_utils/error.h"
#include "stelor_calibration/calibration_preconditions.h"
#include "stelor_calibration/mask_writer.h"
#include "stelor_calibration/noise_capture.h"
#include "stelor_interface_contract/sdl_enums.h"

namespace quelto::stelor_calibration {

inline constexpr std::uint32_t kDefaultRefineIterations = 5;
inline constexpr std::size_t kMinCapturedPeaks = 800;
// A channel whose largest noise code stays below this saw no real noise floor.
inline constexpr std::uint32_t kUsableNoiseCode = 1024;

class CalibrationPort {
 public:
  virtual ~CalibrationPort() = default;
  // write_masks() through the register-I/O actor's verified bulk RAM write.
  virtual asio::awaitable<Result<void>> write_masks(const ChannelMasks& masks) = 0;
  // transition_to() through the SDL manager.
  virtual asio::awaitable<Result<void>> transition_to(stelor_interface_contract::SdlState state) = 0;
  // Gives the stream time to settle after a change to PointCloud (1 s).
  virtual asio::awaitable<void> settle() = 0;
  // capture_noise() on the pipeline's tee.
  virtual asio::awaitable<NoiseCapture> capture_noise() = 0;
};

// Writes the claimed unit's default mask and returns "default mask written
// (8 channels)".
asio::awaitable<Result<std::string>> apply_default_background_noise(ClaimedCalibration claim, CalibrationPort& port);

// Writes the default mask, then refines over `iterations` (absent: 5) and
// returns how far it converged. Once the sensor has been moved out of Idle,
// an error returns it there before it is reported.
asio::awaitable<Result<std::string>> refine_background_noise(ClaimedCalibration claim,
                                                             std::optional<std::uint32_t> iterations,
                                                             CalibrationPort& port);

}  // namespace quelto::stelor_calibration
