/*
 * The body of the time-sync task. It waits on either a progress notice or a one-second timer. On
 * each wake it first checks the sensor-reset counter and the host-clock watch, forgetting every
 * measurement on either. It then runs a sync cycle only for a notice, and writes the manager's
 * state every time. The healthy flag limits logging to changes between failing and recovered.
 */
#include "stelor_time_sync/sync_loop.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "async/notice_or_timer.h"
#include "logging_utils/log.h"
#include "stelor_time_sync/host_clock_watch.h"

namespace quelto::stelor_time_sync {
namespace {

// Republishes the state at least this often, so that it ages without progress.
constexpr auto kRepublishInterval = std::chrono::seconds(1);

}  // namespace

asio::awaitable<void> run_sync_loop(stelor_register_io::RegisterIoHandle handle,
                                    std::shared_ptr<async::Notifier> progress,
                                    std::shared_ptr<async::SharedRecord<quelto_types::TimeSyncState>> state,
                                    std::shared_ptr<const std::atomic<std::uint64_t>> sensor_resets,
                                    std::size_t window, std::size_t samples,
                                    std::chrono::steady_clock::duration stale) {
  TimeSyncManager manager(std::move(handle), window, samples, stale);
  QLOG_INFO("Time-sync task started");
  // Failures are logged only on the way from healthy to failing.
  bool healthy = true;
  // Reading the count at start means resets from before the task began do not trigger a forget.
  std::uint64_t resets_seen = sensor_resets ? sensor_resets->load() : 0;
  HostClockWatch host_clock;
  // The first look only primes the watch; it never reports a step, so its result is ignored.
  host_clock.look(host_now_ns(), std::chrono::steady_clock::now());
  asio::steady_timer republish(co_await asio::this_coro::executor);
  for (;;) {
    // The timer is rearmed on every pass, so a notice restarts the one-second wait.
    republish.expires_after(kRepublishInterval);
    const async::Woken wake = co_await async::notice_or_timer(*progress, republish);
    // Cancellation is the only way out of the loop.
    if (wake == async::Woken::Cancelled) co_return;
    if (sensor_resets && sensor_resets->load() != resets_seen) {
      // The counter is loaded again and stored, since it may have moved after the comparison.
      resets_seen = sensor_resets->load();
      QLOG_INFO("time sync starts afresh: the sensor started again");
      manager.forget();
    }
    // This is checked on timer wakes too, so a step that happens while idle still clears the
    // record. For example, a step of 3'500'000'000 ns logs as 3.5 s.
    if (const auto step = host_clock.look(host_now_ns(), std::chrono::steady_clock::now())) {
      QLOG_WARN("time sync starts afresh: the host clock stepped by {:.1f} s", static_cast<double>(*step) / 1e9);
      manager.forget();
    }
    if (wake == async::Woken::Notice) {
      if (auto synced = co_await manager.sync(); !synced) {
        if (healthy) QLOG_WARN("time-sync update failed (silencing until recovery): {}", synced.error().to_string());
        healthy = false;
      } else {
        if (!healthy) QLOG_INFO("time-sync recovered");
        healthy = true;
      }
    }
    // The state is also written after a failed cycle and on timer wakes, so the record ages into
    // stale.
    state->write(manager.state());
  }
}

}  // namespace quelto::stelor_time_sync
