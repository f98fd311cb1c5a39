/*
 * Keeps a timer re-armed every period in a shared state: each expiry calls wake and arms again,
 * and the destructor sets a stop flag and cancels the timer so that no later expiry calls wake.
 */
#include "async/periodic_wake.h"

#include <asio/steady_timer.hpp>

namespace quelto::async {

// Shared with the pending wait, which may complete after the owner is gone.
struct PeriodicWake::State : std::enable_shared_from_this<State> {
  State(const asio::any_io_executor& executor, std::chrono::steady_clock::duration period, std::function<void()> wake)
      : timer(executor), period(period), wake(std::move(wake)) {}

  void arm() {
    timer.expires_after(period);
    // The handler holds the state by shared pointer, so the state lives until the cancelled wait
    // has completed.
    timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->stopped) return;
      self->wake();
      self->arm();
    });
  }

  asio::steady_timer timer;
  const std::chrono::steady_clock::duration period;
  const std::function<void()> wake;
  // Set by the destructor, for a handler that was already due with success when cancel() came too
  // late to abort it.
  bool stopped = false;
};

PeriodicWake::PeriodicWake(const asio::any_io_executor& executor, std::chrono::steady_clock::duration period,
                           std::function<void()> wake)
    : state_(std::make_shared<State>(executor, period, std::move(wake))) {
  state_->arm();
}

PeriodicWake::~PeriodicWake() {
  state_->stopped = true;
  state_->timer.cancel();
}

}  // namespace quelto::async
