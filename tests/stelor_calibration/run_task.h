#pragma once
// Runs one coroutine to its end on a runtime of its own, for tests.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace quelto::test_support {

template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context runtime;
  auto result = asio::co_spawn(runtime, std::move(task), asio::use_future);
  runtime.run();
  return result.get();
}

}  // namespace quelto::test_support
