/*
 * Probes the sensor's control link and keeps a rolling verdict for a primary client. On each tick
 * the loop either stays quiet while a connected sensor streams, clearing the window once, or races
 * one register read against a deadline timer. Each outcome goes into a fixed ring of the last 100
 * results, whose counts pass through comms_verdict into the shared health record. The loop reuses
 * its two timers across ticks and is the window's only user.
 */
#include "stelor_client/comms_monitor.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "logging_utils/log.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::CommsHealth;
using quelto_types::CommsVerdict;

// True when the probe register's reply arrives before the deadline. A probe
// still queued or unanswered then is abandoned: the actor sees that nobody
// waits for it any more.
asio::awaitable<bool> probe(stelor_register_io::RegisterIoHandle& handle, asio::steady_timer& deadline,
                            std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  deadline.expires_after(limit);
  // The || operator waits for the first to finish and cancels the other; variant index 0 holds the
  // read's result.
  const auto first = co_await (handle.read_once(stelor_interface_contract::registers::kMajorFpgaVersion) ||
                               deadline.async_wait(asio::use_awaitable));
  const auto* reply = std::get_if<0>(&first);
  // A read that finished first but with an error counts as unanswered, like a timeout.
  co_return reply != nullptr && reply->has_value();
}

}  // namespace

CommsVerdict comms_verdict(std::uint32_t ok_count, std::uint32_t probe_count) {
  // Worked: 0/0 is Unknown, 0/5 Lost, 5/5 Unknown (below 20), 20/20 Healthy and 99/100 Degraded.
  if (probe_count == 0) return CommsVerdict::Unknown;
  if (ok_count == 0) return CommsVerdict::Lost;
  if (ok_count == probe_count) return probe_count < kProbesForHealthy ? CommsVerdict::Unknown : CommsVerdict::Healthy;
  return CommsVerdict::Degraded;
}

void ProbeWindow::record(bool answered) {
  // When full, the oldest outcome leaves first and its answer is subtracted, keeping answered_
  // equal to the ring's count of true entries.
  if (count_ == kProbeWindowSize) {
    answered_ -= outcomes_[oldest_];
    oldest_ = (oldest_ + 1) % kProbeWindowSize;
    --count_;
  }
  // Example: full with oldest_=3, the oldest_ becomes 4 and count_ 99, so the outcome lands at
  // (4+99)%100 = 3, the slot just vacated.
  outcomes_[(oldest_ + count_) % kProbeWindowSize] = answered;
  ++count_;
  answered_ += answered;
}

void ProbeWindow::clear() {
  // Stale bools stay in outcomes_ but are never read, since only count_ slots from oldest_ on are.
  oldest_ = 0;
  count_ = 0;
  answered_ = 0;
}

CommsHealth ProbeWindow::health() const {
  const auto probes = static_cast<std::uint32_t>(count_);
  return {answered_, probes, comms_verdict(answered_, probes)};
}

asio::awaitable<void> run_comms_loop(stelor_register_io::RegisterIoHandle handle,
                                     std::shared_ptr<const stelor_pipeline::SharedSensorState> sensor_state,
                                     std::shared_ptr<const SharedSession> session,
                                     std::shared_ptr<SharedCommsHealth> health,
                                     std::chrono::milliseconds probe_deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  asio::steady_timer pause(executor);
  QLOG_INFO("Comms-health monitor started");
  ProbeWindow window;
  for (;;) {
    // With no session record, heartbeats count as arriving, so the streaming flag alone decides.
    const bool heard = !session || session->read().link == quelto_types::SessionLink::Connected;
    if (heard && sensor_state->read().sdl_state().is_streaming()) {
      // The stream itself shows the link works, and probes would only load it.
      if (!window.empty()) {
        // This happens once on entering streaming, so the record reads 0/0 Unknown and probing
        // later starts a fresh window.
        window.clear();
        health->write(CommsHealth{});
      }
    } else {
      window.record(co_await probe(handle, deadline, probe_deadline));
      health->write(window.health());
    }
    // The pause follows the probe, so a probing tick takes about the interval plus up to the probe
    // deadline.
    pause.expires_after(kProbeInterval);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace quelto::stelor_client
