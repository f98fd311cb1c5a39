#pragma once
// PeriodicWake: calls `wake` every `period` on an executor until dropped, for
// a task that sleeps on one source of events but must also look at a flag
// now and then (the pipeline, at its stop request while no batch comes).
// Made and dropped on the executor's thread (or strand), where `wake` runs
// too; once dropped, `wake` is not called again.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace quelto::async {

class PeriodicWake {
 public:
  // Precondition: period > 0.
  PeriodicWake(const asio::any_io_executor& executor, std::chrono::steady_clock::duration period,
               std::function<void()> wake);
  PeriodicWake(const PeriodicWake&) = delete;
  PeriodicWake& operator=(const PeriodicWake&) = delete;
  ~PeriodicWake();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelto::async
