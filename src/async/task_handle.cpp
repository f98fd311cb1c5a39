#include "async/task_handle.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "logging_utils/log.h"

namespace quelto::async {
namespace {

// What ended a task by an exception, for the log and the owner.
std::string exception_text(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const asio::multiple_exceptions& several) {
    // Several branches of one wait failed: the first tells why.
    return exception_text(several.first_exception());
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// A task without a result, seen as one that never returns an error.
asio::awaitable<Result<void>> without_error(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return Result<void>{};
}

}  // namespace

struct TaskHandle::State {
  State(const asio::any_io_executor& executor, std::string name)
      : strand(asio::make_strand(executor)), name(std::move(name)) {}

  // Called once, when the task has ended.
  void finish(const std::exception_ptr& exception, const Result<void>& end) {
    std::optional<std::string> why;
    if (exception) {
      why = fmt::format("{} task ended by an exception: {}", name, exception_text(exception));
    } else if (!end) {
      why = fmt::format("{} task failed: {}", name, end.error().to_string());
    }
    if (why && aborted()) why.reset();  // it ended by the cancellation it was sent
    // Logged before the end is announced, so that whoever joins finds the line.
    if (why) QLOG_ERROR("{}", *why);
    {
      const std::lock_guard lock(mutex);
      failure = std::move(why);
      finished = true;
    }
    ended.notify_all();
  }
  bool aborted() {
    const std::lock_guard lock(mutex);
    return abort_requested;
  }

  asio::strand<asio::any_io_executor> strand;
  const std::string name;
  // Emitted only on the strand: a signal is not safe to use concurrently.
  asio::cancellation_signal cancel;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  bool abort_requested = false;
  std::optional<std::string> failure;
};

TaskHandle TaskHandle::spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<void> task) {
  return spawn(executor, std::move(name), without_error(std::move(task)));
}

TaskHandle TaskHandle::spawn(const asio::any_io_executor& executor, std::string name,
                             asio::awaitable<Result<void>> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<State>(executor, std::move(name));
  asio::co_spawn(handle.state_->strand, std::move(task),
                 asio::bind_cancellation_slot(handle.state_->cancel.slot(),
                                              [state = handle.state_](std::exception_ptr exception, Result<void> end) {
                                                state->finish(exception, end);
                                              }));
  return handle;
}

void TaskHandle::abort() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->abort_requested = true;
  }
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

std::optional<std::string> TaskHandle::failure() const {
  if (!state_) return std::nullopt;
  const std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace quelto::async
