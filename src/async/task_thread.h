#pragma once
// TaskThread: a single-threaded asio::io_context served by a thread of its
// own, for a task that must not wait behind other work on a shared runtime,
// nor pay for handing its wake-ups between the threads of a pool (the
// receiver draining its socket, the pipeline taking its batches). The thread
// runs until the context has no work left, that is until its tasks have
// ended: join() and the destructor wait for that, so end the tasks first
// (abort them, or close what they wait on). Whatever was made on the
// executor (task handles, timers, descriptors) must be dropped before the
// TaskThread. Made, started, joined and dropped by one thread, never its own.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <string_view>
#include <thread>

namespace quelto::async {

// Names the calling thread; Linux keeps the first 15 characters.
void name_this_thread(std::string_view name);

class TaskThread {
 public:
  TaskThread() = default;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  ~TaskThread() { join(); }

  asio::any_io_executor executor() { return context_.get_executor(); }

  // Starts the thread, named by name_this_thread(). Call it
  // once the tasks are spawned, so that the thread finds work. Throws
  // std::system_error when the OS gives no thread.
  void start(const char* name);

  // Waits until the tasks have ended and the thread with them; at once when
  // the thread was never started.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::io_context context_{1};
  std::thread thread_;
};

}  // namespace quelto::async
