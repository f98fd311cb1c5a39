#include "async/task_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "async/notifier.h"
#include "async/periodic_wake.h"
#include "async/task_handle.h"

namespace quelto::async {
namespace {

using namespace std::chrono_literals;

struct Place {
  std::thread::id id;
  std::string name;
};

Place this_place() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return {std::this_thread::get_id(), name};
}

TEST(TaskThread, RunsItsTaskOnANamedThreadOfItsOwnUntilTheTaskEnds) {
  TaskThread thread;
  auto notifier = std::make_shared<Notifier>(thread.executor());
  std::promise<Place> ran_at;
  {
    auto task = TaskHandle::spawn(thread.executor(), "test", [&]() -> asio::awaitable<void> {
      ran_at.set_value(this_place());
      co_await notifier->wait();
    });
    thread.start("quelto-test");
    auto place = ran_at.get_future();
    ASSERT_EQ(place.wait_for(10s), std::future_status::ready);
    const Place at = place.get();
    EXPECT_NE(at.id, std::this_thread::get_id());
    EXPECT_EQ(at.name, "quelto-test");
    EXPECT_FALSE(task.is_finished());
    notifier->notify();
    task.join();
  }
  notifier.reset();
  thread.join();  // the task has ended: the thread has nothing left to run
  thread.join();  // and a second join returns at once
}

TEST(TaskThread, AnAbortedTaskEndsItsThreadAndAnUnstartedOneIsDroppedWithIt) {
  {
    TaskThread thread;
    auto task = TaskHandle::spawn(thread.executor(), "test", [&]() -> asio::awaitable<void> {
      asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
      co_await forever.async_wait(asio::use_awaitable);
    });
    thread.start("quelto-test");
    task.abort();
    task.join();
    EXPECT_FALSE(task.failure().has_value());
  }  // the task handle goes first, then the thread is joined

  auto captured = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = captured;
  {
    TaskThread never_started;
    {
      auto task =
          TaskHandle::spawn(never_started.executor(), "test", [captured]() -> asio::awaitable<void> { co_return; });
    }
    captured.reset();
    EXPECT_FALSE(watch.expired());  // the task waits for a thread that never comes
  }
  EXPECT_TRUE(watch.expired());  // and is dropped with the context, its captures with it
}

TEST(PeriodicWake, CallsEveryPeriodUntilDroppedAndNeverAfter) {
  asio::io_context context;
  int calls = 0;
  auto wake = std::make_unique<PeriodicWake>(context.get_executor(), 2ms, [&] { ++calls; });
  context.run_for(200ms);
  EXPECT_GE(calls, 3);
  EXPECT_LE(calls, 100);  // not faster than its period
  const int before_drop = calls;
  wake.reset();
  context.restart();
  context.run();  // returns: the dropped wake-up left no timer armed
  EXPECT_EQ(calls, before_drop);
}

}  // namespace
}  // namespace quelto::async
