#pragma once
// Capturing background noise for a refinement: a temporary tap on the
// pipeline's peak-dump tee collects each channel's peaks (bin, magnitude,
// largest noise code) from the raw stream until the time is up, enough peaks
// are in, or the stream ends. Heartbeats are ignored.
//
// Runs as a task on the client's runtime; the tap is removed when it ends.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>

#include "stelor_calibration/refine_channel.h"
#include "stelor_calibration/whiten_mask.h"
#include "stelor_pipeline/peak_dump.h"

namespace quelto::stelor_calibration {

inline constexpr std::size_t kNoiseChannelCapacity = 2048;

struct NoiseCaptureLimits {
  std::chrono::steady_clock::duration duration = std::chrono::seconds(10);
  // Checked after each batch, so the last batch may take the count past it.
  std::size_t max_peaks = 100'000;
};

struct NoiseCapture {
  std::array<ChannelPeaks, kMaskChannels> channels;
  std::size_t peaks = 0;  // 8 per peaks message
};

asio::awaitable<NoiseCapture> capture_noise(stelor_pipeline::PeakDumpControl& control, NoiseCaptureLimits limits = {});

}  // namespace quelto::stelor_calibration
