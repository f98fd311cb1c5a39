#pragma once
// TaskHandle: one coroutine task running on a runtime (an Asio executor,
// usually a client's asio::thread_pool). Each task gets a strand of its own,
// so its steps never run concurrently (which the awaitable operators || and
// && rely on: on a bare thread pool a race's losing branch can end on one
// thread while another still cancels it), and a cancellation signal:
// abort() emits terminal cancellation, which ends the task at its next
// cancellable wait. Dropping the handle detaches the task (it runs on);
// join() blocks until the task has ended and must not be called from a
// runtime thread the task may need. Handles are used by one thread at a time.
//
// A task that ends by an exception, or returns an error, has failed: the
// handle logs that at error level with its cause and keeps the text for the
// owner (failure()). A task ended by abort() has not failed.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "logging_utils/error.h"

namespace quelto::async {

class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  ~TaskHandle() = default;

  // `name` says which task a failure line is about ("receiver"). The task
  // starts later, on the runtime: whatever it refers to must outlive it. A
  // coroutine lambda therefore goes to the overload below, not called here,
  // since the closure holding its captures dies with this statement.
  static TaskHandle spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<void> task);
  // A task whose error return is a failure too.
  static TaskHandle spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<Result<void>> task);
  // The task `make_task()` returns, with `make_task` (a coroutine lambda and
  // its captures) kept alive until the task ends.
  template <class MakeTask>
  requires std::is_invocable_v<MakeTask&>
  static TaskHandle spawn(const asio::any_io_executor& executor, std::string name, MakeTask make_task) {
    return spawn(executor, std::move(name), keep_alive(std::move(make_task)));
  }

  // Requests terminal cancellation and returns at once; harmless when ended.
  void abort();
  // Forgets the task without stopping it.
  void detach() { state_.reset(); }
  bool is_finished() const;
  // Blocks until the task has ended (returned, failed or been cancelled).
  void join();
  bool holds_task() const { return state_ != nullptr; }
  // Why the task failed, as logged ("receiver task ended by an exception:
  // std::bad_alloc"); none while it runs, after a normal end or an abort.
  std::optional<std::string> failure() const;

 private:
  // A coroutine's parameters live in its frame, so `make_task` lives as long
  // as the task it makes.
  template <class MakeTask>
  static std::invoke_result_t<MakeTask&> keep_alive(MakeTask make_task) {
    co_return co_await make_task();
  }

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelto::async
