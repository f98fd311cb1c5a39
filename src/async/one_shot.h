#pragma once
// A one-shot reply: a task or thread sends one value, one task waits for it.
// The waiter gets the value, or none when the sender was dropped unsent. The
// sender can tell, and wait until, the waiter has gone (nobody would read the
// value any more), to abandon work done only for it.
//
// make_one_shot(), and the first closed() wait, need a Notifier and throw
// std::system_error when the OS has no descriptor left for it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/notifier.h"

namespace quelto::async {

namespace detail {
template <class T>
struct OneShotState {
  explicit OneShotState(const asio::any_io_executor& executor) : wake(executor) {}
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  Notifier wake;
  bool receiver_gone = false;
  // Wakes a sender waiting in closed(); made by its first wait.
  std::optional<Notifier> receiver_left;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  ~OneShotSender() { finish(std::nullopt); }

  // Consumes the sender.
  void send(T value) && { finish(std::move(value)); }

  // True once the receiver is gone. Precondition: not sent yet.
  bool is_closed() const {
    const std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }
  // Returns once the receiver is gone. One waiting task at a time; safe to
  // cancel. Precondition: not sent yet.
  asio::awaitable<void> closed() {
    {
      const std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) co_return;
    }
    if (!state_->receiver_left) {
      auto executor = co_await asio::this_coro::executor;
      const std::lock_guard lock(state_->mutex);
      state_->receiver_left.emplace(executor);
    }
    while (!is_closed()) co_await state_->receiver_left->wait();
  }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    {
      const std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      state_->sender_gone = true;
    }
    state_->wake.notify();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  ~OneShotReceiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    if (state_->receiver_left) state_->receiver_left->notify();
  }

  // The value, or none when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        const std::lock_guard lock(state_->mutex);
        if (state_->sender_gone) co_return std::move(state_->value);
      }
      co_await state_->wake.wait();
    }
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(const asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::OneShotState<T>>(executor);
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace quelto::async
