/*
 * Races the notifier's wait against the timer in one parallel group: the first branch to end makes
 * the group cancel the other, and each branch reports a null exception pointer when it ended
 * normally.
 */
#include "async/notice_or_timer.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quelto::async {

asio::awaitable<Woken> notice_or_timer(Notifier& notifier, asio::steady_timer& timer) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, noticed, timed_out] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, notifier.wait(), asio::experimental::deferred),
          asio::co_spawn(executor, timer.async_wait(asio::use_awaitable), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // Checked first, so a permit taken in a near tie wins over an expired timer.
  if (!noticed) co_return Woken::Notice;
  if (!timed_out) co_return Woken::Timer;
  co_return Woken::Cancelled;
}

}  // namespace quelto::async
