#pragma once
// How a client drives a background-noise calibration: the CalibrationPort
// that reaches the sensor through the client's register-I/O actor (mask
// writes) and SDL manager (state changes), and taps the pipeline's raw
// stream (noise capture); and the blocking runs the client's operations are
// made of. The calibration runs as one task on a strand of the client's
// runtime while the caller's thread waits for it; it holds the calibration
// lock, so the client's own SDL operations leave the manager to it meanwhile.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging_utils/error.h"
#include "stelor_calibration/background_noise.h"
#include "stelor_client/client_sdl.h"
#include "stelor_pipeline/peak_dump.h"
#include "stelor_pipeline/points_pipeline.h"
#include "stelor_register_io/register_io.h"

namespace quelto::stelor_client {

// How long a refinement lets the stream settle after each change to
// PointCloud, and how long and how much noise it captures. The defaults
// are the sensor's; tests and unusual links may shorten or lengthen them.
struct CalibrationTiming {
  std::chrono::steady_clock::duration settle = std::chrono::seconds(1);
  stelor_calibration::NoiseCaptureLimits capture;
};

// What a started primary client lends a calibration. A stopped or
// observer-only client lends nothing; its calibration ends at the
// preconditions, before the port is used.
struct CalibrationLinks {
  std::optional<stelor_register_io::RegisterIoHandle> register_io;
  ClientSdl* sdl = nullptr;  // the client's
  std::shared_ptr<stelor_pipeline::PeakDumpControl> peak_dump;
  CalibrationTiming timing;
};

// Polls the SDL manager every 50 ms while a state change is pending.
class ClientCalibrationPort final : public stelor_calibration::CalibrationPort {
 public:
  explicit ClientCalibrationPort(CalibrationLinks links) : links_(std::move(links)) {}

  asio::awaitable<Result<void>> write_masks(const stelor_calibration::ChannelMasks& masks) override;
  asio::awaitable<Result<void>> transition_to(stelor_interface_contract::SdlState state) override;
  asio::awaitable<void> settle() override;
  asio::awaitable<stelor_calibration::NoiseCapture> capture_noise() override;

 private:
  CalibrationLinks links_;
};

// Runs `calibration` to its end on a strand of `runtime` (its waits race
// timers, which needs one thread at a time), or on the calling thread when
// the client has none (it is not started), blocking the caller meanwhile.
// Logs a success as "background-noise calibration ({kind}): {text}".
Result<std::string> run_calibration(std::string_view kind, const std::optional<asio::any_io_executor>& runtime,
                                    asio::awaitable<Result<std::string>> calibration);

// Drives the sensor to Idle with the fixed calibration scan through the
// client's blocking SDL send: ok once applied, else "failed to reach Idle
// (SDL status: {})".
Result<void> ensure_idle(ClientSdl& sdl);

}  // namespace quelto::stelor_client
