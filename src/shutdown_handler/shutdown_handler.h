#pragma once
// ShutdownHandler: turns the process's termination signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) into a "running" flag that a client's pipeline and
// is_running() observe. Creation registers for the four signals and starts
// a listener task on the given runtime; the first signal is logged at info
// level and clears the flag, and the listener ends. The process is not
// terminated: the host polls the flag and stops its client.
//
// The registrations last as long as the handler, so while it lives later
// signals are swallowed as well (the host is expected to be stopping). Once
// the last handler of the process is gone, the dispositions the process had
// before the first one registered are back (the host's own Ctrl-C handling,
// for instance Python's KeyboardInterrupt).
//
// Create and drop a handler on one thread; is_running() and the flag may be
// read from any thread. Drop every handler before its runtime.

#include <asio/any_io_executor.hpp>
#include <asio/signal_set.hpp>
#include <atomic>
#include <memory>

#include "async/task_handle.h"

namespace quelto::shutdown_handler {

class ShutdownHandler {
 public:
  // Registers for the four signals and spawns the listener on `executor`.
  // A registration the OS refuses ends the process, as exhausted memory would.
  explicit ShutdownHandler(const asio::any_io_executor& executor);
  ShutdownHandler(const ShutdownHandler&) = delete;
  ShutdownHandler& operator=(const ShutdownHandler&) = delete;
  // Ends the listener; the registrations go with it.
  ~ShutdownHandler();

  // True until the first of the four signals arrives.
  bool is_running() const { return running_->load(); }
  // The flag itself, for tasks that outlive the handler.
  std::shared_ptr<const std::atomic<bool>> running_flag() const { return running_; }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
  // Held here as well as by the listener, so that signals after the first
  // are still swallowed once the listener has ended.
  std::shared_ptr<asio::signal_set> signals_;
  async::TaskHandle listener_;
};

}  // namespace quelto::shutdown_handler
