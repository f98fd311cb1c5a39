#include "async/task_handle.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace quelto::async {

struct TaskHandle::State {
  explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}

  asio::strand<asio::any_io_executor> strand;
  // Emitted only on the strand: a signal is not safe to use concurrently.
  asio::cancellation_signal cancel;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
};

TaskHandle TaskHandle::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<State>(executor);
  asio::co_spawn(
      handle.state_->strand, std::move(task),
      asio::bind_cancellation_slot(handle.state_->cancel.slot(), [state = handle.state_](std::exception_ptr) {
        const std::lock_guard lock(state->mutex);
        state->finished = true;
        state->ended.notify_all();
      }));
  return handle;
}

void TaskHandle::abort() {
  if (!state_) return;
  asio::post(state_->strand, [state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return state_->finished;
}

void TaskHandle::join() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->finished; });
}

}  // namespace quelto::async
