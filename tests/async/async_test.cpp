/*
 * Exercises the async building blocks. It covers `TaskHandle` spawning, aborting, detaching and
 * failure reporting; the `Notifier`'s single pending wake-up; the bounded channel's try, waiting,
 * reserving and readiness operations and how the channel ends; the one-shot channel; and
 * `PeriodicDeadline`'s stepping. The fixture runs each coroutine on a fresh strand of a two-thread
 * pool and blocks on its future, so several tests drive the other end from plain threads.
 * `completes()` races a wait against a timer, turning "never completes" into a bounded check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "async/bounded_channel.h"
#include "async/notifier.h"
#include "async/one_shot.h"
#include "async/periodic_deadline.h"
#include "async/task_handle.h"
#include "logging_utils/log_capture.h"
#include "support/child_process.h"

namespace quelto::async {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

class AsyncTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    // `get()` blocks the test thread until the coroutine ends and rethrows any exception it threw.
    return asio::co_spawn(asio::make_strand(pool_), std::move(task), asio::use_future).get();
  }
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // True when `wait` completes before a generous timeout.
  asio::awaitable<bool> completes(asio::awaitable<void> wait, std::chrono::milliseconds timeout) {
    // With `||` the losing operation is cancelled; index 0 means `wait` finished first.
    const auto winner = co_await (std::move(wait) || sleep(timeout));
    co_return winner.index() == 0;
  }

  // Two threads let a task run while another blocks, as the cross-thread tests need.
  asio::thread_pool pool_{2};
};

TEST_F(AsyncTest, TaskRunsToCompletionAndJoins) {
  // Counted before and after a suspension, so 2 shows the body resumed after the sleep and `join`
  // waited for that.
  std::atomic<int> steps = 0;
  auto handle = TaskHandle::spawn(pool_.get_executor(), "test", [&]() -> asio::awaitable<void> {
    ++steps;
    co_await sleep(1ms);
    ++steps;
  });
  handle.join();
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(handle.is_finished());
}

TEST_F(AsyncTest, AbortEndsATaskWaitingOnATimer) {
  std::atomic<bool> woke = false;
  std::promise<void> waiting;
  auto handle = TaskHandle::spawn(pool_.get_executor(), "test", [&]() -> asio::awaitable<void> {
    // The promise tells the test the body has started; the abort must then end the hour-long
    // sleep, or `join` would hang.
    waiting.set_value();
    co_await sleep(1h);
    woke = true;
  });
  waiting.get_future().wait();
  handle.abort();
  handle.join();
  EXPECT_FALSE(woke);
}

TEST_F(AsyncTest, AbortBeforeTheTaskStartsStillEndsIt) {
  std::atomic<bool> woke = false;
  auto handle = TaskHandle::spawn(pool_.get_executor(), "test", [&]() -> asio::awaitable<void> {
    co_await sleep(1h);
    woke = true;
  });
  // Aborting straight after spawn can come before the body first runs; the task must still end
  // without running past its sleep.
  handle.abort();
  handle.join();
  EXPECT_FALSE(woke);
}

TEST_F(AsyncTest, ADetachedTaskRunsOnWithItsCaptures) {
  std::promise<int> done;
  auto notifier = std::make_shared<Notifier>(pool_.get_executor());
  {
    const std::vector<int> items = {1, 2, 3};
    // The task keeps the lambda and its captures: this scope, the lambda
    // and the handle are gone before the task resumes.
    auto handle = TaskHandle::spawn(pool_.get_executor(), "test", [items, notifier, &done]() -> asio::awaitable<void> {
      co_await notifier->wait();
      done.set_value(std::accumulate(items.begin(), items.end(), 0));
    });
  }  // dropped: detached, not aborted
  // Notified only after the handle's scope closed, so the sum 1 + 2 + 3 = 6 is computed from the
  // task's own copy of items.
  notifier->notify();
  auto sum = done.get_future();
  // The 10 s bound turns a lost task into a failure instead of a hang.
  ASSERT_EQ(sum.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sum.get(), 6);
}

TEST_F(AsyncTest, NotifierKeepsAtMostOnePendingWakeUp) {
  Notifier notifier(pool_.get_executor());
  notifier.notify();
  notifier.notify();
  EXPECT_TRUE(run(completes(notifier.wait(), 10s)));
  // The two notifies before the first wait were merged into one, so this wait finds nothing and
  // loses to the 20 ms timer.
  EXPECT_FALSE(run(completes(notifier.wait(), 20ms)));  // the second notify added nothing
  notifier.notify();
  EXPECT_TRUE(run(completes(notifier.wait(), 10s)));
}

TEST(NotifierLimits, OutOfDescriptorsEveryMakerThrowsTheOsErrorInsteadOfEndingTheProcess) {
  if (!test_support::kMayRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer's checks need descriptors of their own";
  // Runs in a child process because limiting open files affects the whole process.
  const auto outcome = test_support::run_in_child([] {
    asio::io_context context;
    const Notifier first(context.get_executor());  // the reactor's own descriptors are made
    // From here no descriptor can be opened, so each maker below must fail while opening one.
    test_support::limit_open_files_to_those_open();
    const std::function<void()> makers[] = {
        [&] { const Notifier notifier(context.get_executor()); },
        [&] { make_bounded_channel<int>(context.get_executor(), 1); },
        [&] { make_one_shot<int>(context.get_executor()); },
    };
    std::vector<std::int64_t> errors;
    for (const auto& make : makers) {
      try {
        make();
        // 0 records a maker that did not throw; otherwise the errno from the `system_error` is
        // kept.
        errors.push_back(0);
      } catch (const std::system_error& failure) {
        errors.push_back(failure.code().value());
      }
    }
    return errors;
  });
  // A clean exit shows the failures were thrown exceptions, not a terminated process.
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{EMFILE, EMFILE, EMFILE}));
}

TEST_F(AsyncTest, ChannelReportsFullAndClosedWithoutWaiting) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 2);
  EXPECT_EQ(sender.try_send(1), SendResult::Sent);
  EXPECT_EQ(sender.try_send(2), SendResult::Sent);
  EXPECT_EQ(sender.try_send(3), SendResult::Full);
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(sender.try_send(4), SendResult::Sent);
  { auto dropped = std::move(receiver); }
  // The queue holds 2 and 4 and is full, yet Closed is reported: a gone receiver outranks a full
  // queue.
  EXPECT_EQ(sender.try_send(5), SendResult::Closed);
}

TEST_F(AsyncTest, ReceiverGetsQueuedItemsThenTheEndOnceEverySenderIsGone) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 8);
  {
    ChannelSender<int> second = sender;
    EXPECT_EQ(sender.try_send(1), SendResult::Sent);
    EXPECT_EQ(second.try_send(2), SendResult::Sent);
    // Moving sender into a block-scoped name drops the last original sender here, along with
    // `second`, so the channel has no senders left.
    auto first = std::move(sender);
  }
  const auto drained = run([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> items;
    while (auto item = co_await receiver.receive()) items.push_back(*item);
    co_return items;
  }());
  EXPECT_EQ(drained, (std::vector<int>{1, 2}));
}

TEST_F(AsyncTest, ReceiverWakesForItemsFromOtherThreads) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 1000);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each thread owns a sender copy, so the channel ends only once all four threads have
    // finished.
    producers.emplace_back([&, copy = ChannelSender<int>(sender), p]() mutable {
      for (int i = 0; i < 100; ++i) {
        while (copy.try_send(p * 100 + i) != SendResult::Sent) std::this_thread::yield();
      }
    });
  }
  { auto gone = std::move(sender); }
  const auto total = run([&]() -> asio::awaitable<long> {
    long sum = 0;
    while (auto item = co_await receiver.receive()) sum += *item;
    co_return sum;
  }());
  for (auto& producer : producers) producer.join();
  // The values 0 to 399 each arrive once: 399 × 400 / 2 = 79800.
  EXPECT_EQ(total, 399L * 400 / 2);
}

TEST_F(AsyncTest, AbortEndsATaskWaitingToReceive) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 1);
  std::atomic<bool> received = false;
  std::promise<void> waiting;
  auto handle = TaskHandle::spawn(pool_.get_executor(), "test", [&]() -> asio::awaitable<void> {
    waiting.set_value();
    if (co_await receiver.receive()) received = true;
  });
  waiting.get_future().wait();
  handle.abort();
  handle.join();
  EXPECT_FALSE(received);
  // Capacity is 1 and the aborted receive took nothing, so this send fits and shows the channel is
  // not closed.
  EXPECT_EQ(sender.try_send(1), SendResult::Sent);  // the receiver still exists, unconsumed
}

TEST_F(AsyncTest, SendWaitsForRoomAndEndsClosedWhenTheReceiverLeaves) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 1);
  // This first send fills the capacity-1 channel.
  EXPECT_EQ(run(sender.send(1)), SendResult::Sent);
  auto blocked = asio::co_spawn(asio::make_strand(pool_), sender.send(2), asio::use_future);
  // The second send cannot complete until room appears, so after 20 ms it is still pending.
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(blocked.get(), SendResult::Sent);
  EXPECT_EQ(receiver.try_receive(), 2);

  EXPECT_EQ(run(sender.send(3)), SendResult::Sent);
  auto waiting = asio::co_spawn(asio::make_strand(pool_), sender.send(4), asio::use_future);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  { auto gone = std::move(receiver); }
  // The receiver went while the send waited, so the send ends Closed instead of waiting on.
  EXPECT_EQ(waiting.get(), SendResult::Closed);
}

TEST_F(AsyncTest, ACancelledSendQueuesNothing) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 1);
  EXPECT_EQ(sender.try_send(1), SendResult::Sent);
  EXPECT_FALSE(run([&]() -> asio::awaitable<bool> {
    // The channel is full, so the send loses to the 20 ms timer and is cancelled.
    const auto first = co_await (sender.send(2) || sleep(20ms));
    co_return first.index() == 0;
  }()));
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  // The cancelled send neither queued 2 nor held a slot, since 3 now fits.
  EXPECT_EQ(sender.try_send(3), SendResult::Sent);  // the cancelled sender left no trace
}

TEST_F(AsyncTest, ManySendersWaitingForRoomLoseNoItem) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 2);
  constexpr int kSenders = 8;
  constexpr int kItems = 200;
  std::vector<std::future<void>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(asio::co_spawn(
        asio::make_strand(pool_),
        [copy = ChannelSender<int>(sender), s]() mutable -> asio::awaitable<void> {
          // 8 senders × 200 items, values 0 to 1599, squeezed through a capacity of 2.
          for (int i = 0; i < kItems; ++i) EXPECT_EQ(co_await copy.send(s * kItems + i), SendResult::Sent);
        },
        asio::use_future));
  }
  { auto gone = std::move(sender); }
  std::vector<int> received;
  std::thread draining([&] {
    // The receiver polls from a thread of its own; every take makes room.
    while (received.size() < kSenders * kItems) {
      if (auto item = receiver.try_receive()) {
        received.push_back(*item);
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto& done : senders) done.get();
  draining.join();
  std::ranges::sort(received);
  std::vector<int> expected(kSenders * kItems);
  std::iota(expected.begin(), expected.end(), 0);
  // Sorted, the received values must be exactly 0 to 1599: none lost and none duplicated.
  EXPECT_EQ(received, expected);
}

TEST_F(AsyncTest, OneShotSenderSeesItsReceiverGo) {
  auto [sender, receiver] = make_one_shot<int>(pool_.get_executor());
  EXPECT_FALSE(sender.is_closed());
  // `closed()` does not complete while the receiver still exists.
  EXPECT_FALSE(run(completes(sender.closed(), 20ms)));
  auto watching = asio::co_spawn(asio::make_strand(pool_), sender.closed(), asio::use_future);
  // The receiver is dropped on another thread, so the wake-up has to cross threads.
  std::thread([r = std::move(receiver)]() mutable { auto gone = std::move(r); }).join();
  watching.get();
  EXPECT_TRUE(sender.is_closed());
  // Once closed, a later `closed()` completes at once.
  EXPECT_TRUE(run(completes(sender.closed(), 10s)));
}

TEST_F(AsyncTest, AFailedTaskIsLoggedAndItsCauseKept) {
  logging_utils::LogCapture capture;
  struct Case {
    std::function<asio::awaitable<void>()> body;
    std::string failure;
  };
  const Case cases[] = {
      {[]() -> asio::awaitable<void> {
         throw std::bad_alloc();
         co_return;
       },
       "worker task ended by an exception: std::bad_alloc"},
      {[]() -> asio::awaitable<void> {
         throw 42;
         co_return;
       },
       "worker task ended by an exception: an exception of unknown type"},
  };
  for (const Case& c : cases) {
    auto handle = TaskHandle::spawn(pool_.get_executor(), "worker", c.body);
    handle.join();
    EXPECT_EQ(handle.failure(), c.failure);
    // Each failure is logged at error level exactly once, with the same text `failure()` returns.
    EXPECT_EQ(capture.count(logging_utils::Level::Error, c.failure), 1u);
  }
  auto erring = TaskHandle::spawn(pool_.get_executor(), "receiver",
                                  []() -> asio::awaitable<Result<void>> { co_return fail("socket gone"); });
  erring.join();
  EXPECT_EQ(erring.failure(), "receiver task failed: socket gone");
  EXPECT_EQ(capture.count(logging_utils::Level::Error, "receiver task failed: socket gone"), 1u);

  // Neither a normal end nor an abort is a failure.
  auto fine = TaskHandle::spawn(pool_.get_executor(), "fine",
                                []() -> asio::awaitable<Result<void>> { co_return Result<void>{}; });
  // `aborted` is cancelled during its hour-long sleep, and cancellation counts as no failure.
  auto aborted = TaskHandle::spawn(pool_.get_executor(), "aborted", sleep(1h));
  aborted.abort();
  fine.join();
  aborted.join();
  EXPECT_FALSE(fine.failure().has_value());
  EXPECT_FALSE(aborted.failure().has_value());
  EXPECT_EQ(capture.count(logging_utils::Level::Error, ""), 3u);
}

TEST_F(AsyncTest, ReadinessIsSafeToCancelAndTakesNothing) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 4);
  // Raced against an expired timer again and again while items arrive: an
  // item is never taken by a wait that lost.
  int next = 0;
  std::vector<int> taken;
  // Over 200 rounds every third round sends (rounds 0, 3, …, 198), and each round races `ready()`
  // against a timer that has already expired.
  for (int round = 0; round < 200; ++round) {
    if (round % 3 == 0) sender.try_send(next++);
    const bool ready = run(completes(receiver.ready(), 0ms));
    // Only a wait that won may take an item, and it takes exactly one; a lost wait must leave the
    // queue untouched.
    if (ready) taken.push_back(*receiver.try_receive());
  }
  while (auto item = receiver.try_receive()) taken.push_back(*item);
  std::vector<int> all(static_cast<std::size_t>(next));
  std::iota(all.begin(), all.end(), 0);
  // `taken` in order equals every value sent, so no item vanished with a cancelled readiness wait.
  EXPECT_EQ(taken, all);
  // Readiness after the last sender left, with nothing queued: the end.
  { auto gone = std::move(sender); }
  // With no sender and nothing queued, readiness completes to signal the end, and no item follows.
  EXPECT_TRUE(run(completes(receiver.ready(), 10s)));
  EXPECT_FALSE(receiver.try_receive().has_value());
}

// A consumer slower than its sender always finds an item queued; a deadline
// it raced only when the queue ran dry would never come.
TEST_F(AsyncTest, AReceiveBeforeAnExpiredTimerTimesOutThoughItemsAreQueued) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 4);
  sender.try_send(1);
  sender.try_send(2);
  auto receive = [&](std::chrono::milliseconds expiry) -> asio::awaitable<TimedReceive<int>> {
    asio::steady_timer timer(co_await asio::this_coro::executor, expiry);
    co_return co_await receiver.receive_before(timer);
  };
  const auto before = run(receive(10s));
  EXPECT_EQ(before.item, 1);
  EXPECT_FALSE(before.timed_out);
  // A timer that expired 1 ms ago wins although item 2 is queued; the item stays for
  // `try_receive`.
  const auto after = run(receive(-1ms));
  EXPECT_TRUE(after.timed_out);
  EXPECT_FALSE(after.item.has_value());
  EXPECT_EQ(receiver.try_receive(), 2) << "the timed-out receive took the item";
}

TEST_F(AsyncTest, AWaitForChangeEndsOnAWakeAnItemOrTheEndAndTakesNothing) {
  auto [sender, receiver] = make_bounded_channel<int>(pool_.get_executor(), 4);
  // With no wake, no item and no end, the wait loses to 50 ms.
  EXPECT_FALSE(run(completes(receiver.wait_for_change(), 50ms)));  // nothing happened

  std::thread waker([&receiver] {
    std::this_thread::sleep_for(20ms);
    // `wake()` from another thread, 20 ms in, ends the wait without queuing anything.
    receiver.wake();
  });
  EXPECT_TRUE(run(completes(receiver.wait_for_change(), 10s)));
  waker.join();
  EXPECT_FALSE(receiver.try_receive().has_value());  // woken, with nothing queued
  EXPECT_FALSE(receiver.ended());

  ASSERT_EQ(sender.try_send(7), SendResult::Sent);
  EXPECT_TRUE(run(completes(receiver.wait_for_change(), 10s)));
  { auto gone = std::move(sender); }
  // Every sender is gone but item 7 is still queued, so the channel has not ended.
  EXPECT_FALSE(receiver.ended());  // the last item is still queued
  EXPECT_TRUE(run(completes(receiver.wait_for_change(), 10s)));
  EXPECT_EQ(receiver.try_receive(), 7);
  // The channel ends only once its last item is taken; `wait_for_change` then completes at once.
  EXPECT_TRUE(receiver.ended());
  EXPECT_TRUE(run(completes(receiver.wait_for_change(), 10s)));
}

TEST_F(AsyncTest, PermitsHoldTheirPlaceUntilUsedOrDropped) {
  auto [sender, receiver] = make_bounded_channel<std::string>(pool_.get_executor(), 2);
  auto first = sender.try_reserve();
  auto second = sender.try_reserve();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Two permits occupy both slots of capacity 2, so a third reserve and a plain send both find it
  // full.
  EXPECT_EQ(sender.try_reserve().error(), SendResult::Full);
  EXPECT_EQ(sender.try_send("no room"), SendResult::Full);
  std::move(*first).send("first");
  { auto unused = std::move(second); }
  EXPECT_EQ(sender.try_send("second"), SendResult::Sent);
  // Items come out in the order they were sent, not the order their permits were taken.
  EXPECT_EQ(receiver.try_receive(), "first");
  EXPECT_EQ(receiver.try_receive(), "second");
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.try_reserve().error(), SendResult::Closed);
}

TEST(PeriodicDeadline, MovesToTheNextMultipleOfThePeriodWithoutDriftOrBursts) {
  using namespace std::chrono_literals;
  const PeriodicDeadline::Clock::time_point start{};
  // Deadlines fall on start + k × 100 ms.
  PeriodicDeadline deadline(start, 100ms);
  struct Step {
    std::chrono::milliseconds now;
    bool passed;
    std::chrono::milliseconds next;
  };
  const Step steps[] = {
      {99ms, false, 100ms},    // not yet
      {100ms, true, 200ms},    // exactly due
      {230ms, true, 300ms},    // late: the phase is kept, not 330 ms
      {250ms, false, 300ms},   // no second check before the next deadline
      {1234ms, true, 1300ms},  // a stall of ten periods: one check, not ten
      {1250ms, false, 1300ms},
  };
  for (const Step& step : steps) {
    // `passed` is true at most once per deadline and moves `next` to the first multiple of 100 ms
    // after now, e.g. 1234 ms gives 1300 ms.
    EXPECT_EQ(deadline.passed(start + step.now), step.passed) << step.now.count();
    EXPECT_EQ(deadline.next(), start + step.next) << step.now.count();
  }
}

TEST_F(AsyncTest, OneShotDeliversTheValueOrNoneWhenDropped) {
  auto [sender, receiver] = make_one_shot<std::string>(pool_.get_executor());
  // The value is sent from another thread; the awaiting receive gets "reply".
  std::thread replier([s = std::move(sender)]() mutable { std::move(s).send("reply"); });
  EXPECT_EQ(run(receiver.receive()), "reply");
  replier.join();

  auto [unsent, waiting] = make_one_shot<int>(pool_.get_executor());
  { auto dropped = std::move(unsent); }
  // A sender dropped without sending leaves the receiver with nullopt instead of waiting forever.
  EXPECT_EQ(run(waiting.receive()), std::nullopt);
}

}  // namespace
}  // namespace quelto::async
