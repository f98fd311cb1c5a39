#include "stelor_time_sync/sync_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "logging_utils/log.h"

namespace quelto::stelor_time_sync {
namespace {

// Republishes the state at least this often, so that it ages without progress.
constexpr auto kRepublishInterval = std::chrono::seconds(1);

enum class Wake { Progress, Republish, Cancelled };

// Waits for the progress permit or the timer, whichever comes first. When
// both complete, the permit has been taken and counts: a cycle must not be
// lost to the timer.
asio::awaitable<Wake> next_wake(async::Notifier& progress, asio::steady_timer& timer) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, permit, timed_out] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, progress.wait(), asio::experimental::deferred),
          asio::co_spawn(executor, timer.async_wait(asio::use_awaitable), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (!permit) co_return Wake::Progress;
  if (!timed_out) co_return Wake::Republish;
  // Neither completed: the loop itself was cancelled.
  co_return Wake::Cancelled;
}

}  // namespace

asio::awaitable<void> run_sync_loop(stelor_register_io::RegisterIoHandle handle,
                                    std::shared_ptr<async::Notifier> progress,
                                    std::shared_ptr<async::SharedRecord<quelto_types::TimeSyncState>> state,
                                    std::size_t window, std::size_t samples,
                                    std::chrono::steady_clock::duration stale) {
  TimeSyncManager manager(std::move(handle), window, samples, stale);
  QLOG_INFO("Time-sync task started");
  // Failures are logged only on the way from healthy to failing.
  bool healthy = true;
  asio::steady_timer republish(co_await asio::this_coro::executor);
  for (;;) {
    republish.expires_after(kRepublishInterval);
    const Wake wake = co_await next_wake(*progress, republish);
    if (wake == Wake::Cancelled) co_return;
    if (wake == Wake::Progress) {
      if (auto synced = co_await manager.sync(); !synced) {
        if (healthy) QLOG_WARN("time-sync update failed (silencing until recovery): {}", synced.error().to_string());
        healthy = false;
      } else {
        if (!healthy) QLOG_INFO("time-sync recovered");
        healthy = true;
      }
    }
    state->write(manager.state());
  }
}

}  // namespace quelto::stelor_time_sync
