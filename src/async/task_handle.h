#pragma once
// TaskHandle: one coroutine task running on a runtime (an Asio executor,
// usually a client's asio::thread_pool). Each task gets a strand of its own,
// so its steps never run concurrently, and a cancellation signal:
// abort() emits terminal cancellation, which ends the task at its next
// cancellable wait. Dropping the handle detaches the task (it runs on);
// join() blocks until the task has ended and must not be called from a
// runtime thread the task may need. Handles are used by one thread at a time.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

namespace quelto::async {

class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  ~TaskHandle() = default;

  static TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

  // Requests terminal cancellation and returns at once; harmless when ended.
  void abort();
  // Forgets the task without stopping it.
  void detach() { state_.reset(); }
  bool is_finished() const;
  // Blocks until the task has ended (returned, failed or been cancelled).
  void join();
  bool holds_task() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelto::async
