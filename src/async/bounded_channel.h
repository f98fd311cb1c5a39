#pragma once
// A bounded multi-producer, single-consumer channel between runtime tasks
// and threads. try_send() never waits: it reports Full when `capacity` items
// are queued and Closed once the receiver is gone; send() waits for room
// instead (tasks only). The receiver gets every
// queued item, then an end (none) once every sender is gone, so the last
// items sent are never lost to a close. Senders may be copied; the receiver
// is unique. Built on Notifier rather than asio's channel alone because that
// channel drops queued items when it closes.
//
// A channel made without an executor is polled only: its receiver has
// try_receive() but cannot wait.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/notifier.h"

namespace quelto::async {

enum class SendResult { Sent, Full, Closed };

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  void wake_receiver() {
    if (wake) wake->notify();
  }
  // Under the mutex: room was made (or the receiver left); every waiting
  // sender looks again.
  void wake_senders() {
    for (Notifier* waiting : senders_waiting) waiting->notify();
    senders_waiting.clear();
  }

  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Keeps the wake-up's execution context alive while either end exists;
  // declared before `wake` so that it outlives it.
  std::shared_ptr<void> executor_owner;
  // Wakes a waiting receiver on an item or on the last sender leaving; none
  // for a polled channel.
  std::optional<Notifier> wake;
  // Senders waiting in send() for room, each on a notifier of its own.
  std::vector<Notifier*> senders_waiting;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    const std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { release(); }

  // Never waits; the item is dropped unless Sent.
  SendResult try_send(T item) {
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendResult::Closed;
      if (state_->queue.size() >= state_->capacity) return SendResult::Full;
      state_->queue.push_back(std::move(item));
    }
    state_->wake_receiver();
    return SendResult::Sent;
  }

  // Waits while the channel is full; Sent, or Closed once the receiver is
  // gone (the item is then dropped). Safe to cancel: a cancelled send queued
  // nothing.
  asio::awaitable<SendResult> send(T item) {
    std::optional<Notifier> room;  // made on the first wait only
    for (;;) {
      {
        const std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) break;
        if (state_->queue.size() < state_->capacity) {
          state_->queue.push_back(std::move(item));
          state_->wake_receiver();
          co_return SendResult::Sent;
        }
        if (room) state_->senders_waiting.push_back(&*room);
      }
      if (!room) {
        room.emplace(co_await asio::this_coro::executor);
        continue;  // look again, now able to wait
      }
      const StopWaiting leave{state_.get(), &*room};
      co_await room->wait();
    }
    co_return SendResult::Closed;
  }

 private:
  // Takes a cancelled or woken sender's notifier off the waiting list.
  struct StopWaiting {
    detail::ChannelState<T>* state;
    Notifier* room;
    ~StopWaiting() {
      const std::lock_guard lock(state->mutex);
      std::erase(state->senders_waiting, room);
    }
  };

  void release() {
    if (!state_) return;
    {
      const std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->wake_receiver();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::deque<T> unreceived;
    {
      const std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      unreceived.swap(state_->queue);
      state_->wake_senders();
    }
    // Dropped outside the lock: an item's destructor may do work of its own.
  }

  // The next item, or none once the channel is empty and every sender gone.
  // Precondition: the channel was made with an executor.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto item = try_receive()) co_return item;
      {
        const std::lock_guard lock(state_->mutex);
        if (state_->queue.empty() && state_->senders == 0) co_return std::nullopt;
      }
      co_await state_->wake->wait();
    }
  }

  // The next item if one is queued; never waits.
  std::optional<T> try_receive() {
    const std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T item = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->wake_senders();
    return item;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Precondition: capacity >= 1. `executor_owner`, when given, owns the
// executor's context and is kept until both ends are gone: for a context
// that may end before the senders do (a thread of its own).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(const asio::any_io_executor& executor,
                                                                     std::size_t capacity,
                                                                     std::shared_ptr<void> executor_owner = nullptr) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  state->executor_owner = std::move(executor_owner);
  state->wake.emplace(executor);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A polled channel. Precondition: capacity >= 1.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_polled_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace quelto::async
