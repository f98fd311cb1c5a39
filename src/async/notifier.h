#pragma once
// Notifier: a single-permit wake-up between threads and tasks. notify()
// never waits and stores at most one pending wake-up; wait() returns at once
// when one is pending, else when the next notify() comes. Cancelling the
// waiting task ends the wait (the task's cancellation error).
//
// Built on an eventfd read through the executor's reactor: asio 1.22's
// channels stop accepting sends into their buffer after a cancelled receive,
// which would lose wake-ups after every timed-out select. The read is
// speculative, so a wake-up that lands just before the wait is never missed.
//
// Each notifier holds a file descriptor. When none can be had (EMFILE), the
// constructor throws std::system_error, and so does everything in this module
// that makes one (channels, one-shots, a waiting send): whoever makes one
// turns that into its own error, as it does for a socket it cannot open.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace quelto::async {

class Notifier {
 public:
  // Throws std::system_error when the OS gives no eventfd.
  explicit Notifier(const asio::any_io_executor& executor);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // From any thread.
  void notify();
  // One waiting task at a time.
  asio::awaitable<void> wait();

 private:
  asio::posix::stream_descriptor event_;
};

}  // namespace quelto::async
