#pragma once
// A bounded multi-producer, single-consumer channel between runtime tasks
// and threads. try_send() never waits: it reports Full when `capacity` items
// are queued and Closed once the receiver is gone; send() waits for room
// instead (tasks only). A sender that queues a burst of items may leave the
// receiver asleep until the last (Wake::Later, then wake()): a wake-up costs
// more than an item. The receiver gets every
// queued item, then an end (none) once every sender is gone, so the last
// items sent are never lost to a close. Senders may be copied; the receiver
// is unique. Built on Notifier rather than asio's channel alone because that
// channel drops queued items when it closes.
//
// Cancellation: ready() takes nothing, so it may be raced against a timer
// (awaitable operators) and cancelled at any point without loss; the item
// stays queued for the next try_receive(). receive() is NOT safe to cancel:
// raced against another wait, it can take an item and then be discarded as
// the loser, and the item is lost with it. A task that must stop on a timer
// waits with ready() and then takes with try_receive(), as receive_before()
// does.
//
// A channel made without an executor is polled only: its receiver has
// try_receive() but cannot wait.
//
// Making a waitable channel, and a send() that has to wait, need a Notifier
// and throw std::system_error when the OS has no descriptor left for it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/notifier.h"

namespace quelto::async {

enum class SendResult { Sent, Full, Closed };
// Whether queuing an item wakes a waiting receiver, or leaves that to a later
// send, the sender's wake() or its leaving.
enum class Wake { Now, Later };

// What a receive bounded by a timer gave: an item, the timer's expiry (no
// item taken), or neither once the channel has ended.
template <class T>
struct TimedReceive {
  std::optional<T> item;
  bool timed_out = false;
};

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
  // Places promised to permits not yet used; they count against capacity.
  std::size_t reserved = 0;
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

// One place reserved in a channel: send() fills it and cannot be refused.
// Dropping the permit unused gives the place back.
template <class T>
class SendPermit {
 public:
  explicit SendPermit(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  SendPermit(SendPermit&&) noexcept = default;
  SendPermit& operator=(SendPermit&&) = delete;
  ~SendPermit() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    --state_->reserved;
  }

  // Queues the item (dropped if the receiver has gone since the reservation,
  // as if it had been sent just before). Consumes the permit.
  void send(T item, Wake wake = Wake::Now) && {
    {
      const std::lock_guard lock(state_->mutex);
      --state_->reserved;
      if (state_->receiver_alive) state_->queue.push_back(std::move(item));
    }
    if (wake == Wake::Now) state_->wake_receiver();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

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
  SendResult try_send(T item, Wake wake = Wake::Now) {
    auto permit = try_reserve();
    if (!permit) return permit.error();
    std::move(*permit).send(std::move(item), wake);
    return SendResult::Sent;
  }

  // Wakes a waiting receiver for the items sent with Wake::Later.
  void wake() { state_->wake_receiver(); }

  // Takes a place without waiting, so that an item is only made (copied)
  // once it is sure to fit: a permit, or Full or Closed.
  std::expected<SendPermit<T>, SendResult> try_reserve() {
    const std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(SendResult::Closed);
    if (state_->queue.size() + state_->reserved >= state_->capacity) return std::unexpected(SendResult::Full);
    ++state_->reserved;
    return SendPermit<T>(state_);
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
        if (state_->queue.size() + state_->reserved < state_->capacity) {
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

  // Returns once an item is queued or every sender is gone, taking nothing:
  // safe to cancel. The try_receive() that follows gives the item, or none
  // only when the channel has ended. Precondition: made with an executor.
  asio::awaitable<void> ready() {
    while (!has_item_or_end()) co_await state_->wake->wait();
  }

  // Returns once an item is queued, every sender is gone or wake() was
  // called, and at times for a wake-up already spent: the caller looks again
  // with try_receive() and ended(). Takes nothing: safe to cancel.
  // Precondition: made with an executor.
  asio::awaitable<void> wait_for_change() {
    if (!has_item_or_end()) co_await state_->wake->wait();
  }

  // Makes a waiting wait_for_change() return; from any thread.
  void wake() { state_->wake_receiver(); }

  // True once every sender is gone and every item taken.
  bool ended() const {
    const std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

  // The next item, or none once the channel is empty and every sender gone.
  // Not safe to cancel (see the top of this file). Precondition: made with
  // an executor.
  asio::awaitable<std::optional<T>> receive() {
    co_await ready();
    co_return try_receive();
  }

  // The next item, unless `timer` expires first; a timer that has expired
  // already wins over queued items, so that a consumer that falls behind a
  // busy sender still meets its deadline. Safe to cancel, like ready(): an
  // item is taken only when it is returned.
  asio::awaitable<TimedReceive<T>> receive_before(asio::steady_timer& timer) {
    if (timer.expiry() <= asio::steady_timer::clock_type::now()) co_return TimedReceive<T>{std::nullopt, true};
    // A consumer that falls behind finds items queued: those need no race.
    if (auto item = try_receive()) co_return TimedReceive<T>{std::move(item), false};
    using namespace asio::experimental::awaitable_operators;
    // The timer loses the race on every item: a cancelled wait that throws
    // would unwind an exception per item.
    asio::error_code timer_error;
    const auto woke = co_await (ready() || timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_error)));
    if (woke.index() == 1) co_return TimedReceive<T>{std::nullopt, true};
    co_return TimedReceive<T>{try_receive(), false};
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
  bool has_item_or_end() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->queue.empty() || state_->senders == 0;
  }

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
