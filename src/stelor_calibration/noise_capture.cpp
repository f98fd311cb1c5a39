/*
 * Installs a bounded channel as the peak-dump sink and drains ReceiverBatch items until the
 * deadline, the peak limit or the end of the stream. Each PeaksMessage's eight channel peaks are
 * added to per-channel ChannelPeaks. The sink is cleared before the capture is returned.
 */
#include "stelor_calibration/noise_capture.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace quelto::stelor_calibration {

asio::awaitable<NoiseCapture> capture_noise(stelor_pipeline::PeakDumpControl& control, NoiseCaptureLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  auto [sink, input] = async::make_bounded_channel<stelor_receiver::ReceiverBatch>(executor, kNoiseChannelCapacity);
  control.install(std::move(sink));

  NoiseCapture capture;
  asio::steady_timer deadline(executor);
  // One deadline covers the whole capture, not each receive.
  deadline.expires_after(limits.duration);
  while (capture.peaks < limits.max_peaks) {
    const auto received = co_await input.receive_before(deadline);
    if (received.timed_out) break;  // the time is up
    const auto& batch = received.item;
    if (!batch) break;  // the pipeline ended
    for (const auto& message : *batch) {
      const auto* peaks = std::get_if<stelor_interface_contract::PeaksMessage>(&message);
      // Other messages are skipped and add nothing to the peak count.
      if (peaks == nullptr) continue;
      for (std::size_t channel = 0; channel < kMaskChannels; ++channel) {
        capture.channels[channel].add(peaks->peak(channel));
      }
      capture.peaks += kMaskChannels;
    }
  }
  control.clear();
  co_return capture;
}

}  // namespace quelto::stelor_calibration
