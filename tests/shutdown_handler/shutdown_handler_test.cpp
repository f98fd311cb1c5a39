// The termination signals become a flag, once, without ending the process;
// each test runs in a child process, since it raises real signals.

#include "shutdown_handler/shutdown_handler.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <csignal>
#include <thread>

#include "logging_utils/log_capture.h"
#include "support/child_process.h"

namespace quelto::shutdown_handler {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for the handler to see a signal.
bool stops_running(const ShutdownHandler& handler) {
  // Polls once a millisecond for at most 5000 tries, so a handler that never reacts fails the test
  // after about five seconds instead of hanging it.
  for (int i = 0; i < 5000 && handler.is_running(); ++i) std::this_thread::sleep_for(1ms);
  return !handler.is_running();
}

// Installed in the child before the handler exists; finding its address in force afterwards shows
// the host's disposition was put back.
void host_handler(int) {}

// The disposition the host process had set for `signal` is in force.
bool host_disposition_in_force(int signal) {
  // A null new action makes sigaction only read the current disposition.
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == host_handler;
}

// Each signal expects four reports, all 1: running at first, stopped after the signal, exactly one
// Info line after three raises, and the host handler back in force once the handler is destroyed.
TEST(ShutdownHandler, EachSignalIsLoggedAndClearsTheFlagWithoutEndingTheProcess) {
  const struct {
    int signal;
    const char* line;
  } cases[] = {
      {SIGINT, "\nReceived SIGINT (Ctrl+C)"},
      {SIGTERM, "\nReceived SIGTERM (kill/systemctl stop)"},
      {SIGHUP, "\nReceived SIGHUP (terminal hangup)"},
      {SIGQUIT, "\nReceived SIGQUIT (Ctrl+\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Booleans are pushed as 0 or 1 so the child's observations fit the integer reports it hands
    // back.
    const auto outcome = test_support::run_in_child([&]() -> std::vector<std::int64_t> {
      ::signal(c.signal, host_handler);
      logging_utils::LogCapture log;
      asio::thread_pool runtime(1);
      std::vector<std::int64_t> reports;
      {
        // The inner scope destroys the handler before the host disposition is checked below.
        ShutdownHandler handler(runtime.get_executor());
        reports.push_back(handler.is_running());
        ::raise(c.signal);
        reports.push_back(stops_running(handler));
        // Later signals are swallowed while the handler lives.
        ::raise(c.signal);
        ::raise(c.signal);
        std::int64_t lines = 0;
        for (const auto& record : log.records()) {
          // Exact level and message match; a count of 1 shows the two extra raises produced no
          // further line.
          lines += record.level == logging_utils::Level::Info && record.message == c.line;
        }
        reports.push_back(lines);
      }
      reports.push_back(host_disposition_in_force(c.signal));
      return reports;
    });
    // Any other wait status means a signal took its default action in the child.
    ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
    EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, 1, 1, 1}));
  }
}

// Destroying the first handler while the second lives must not restore the host handler (report
// 0), and the SIGTERM raised next must still reach the second handler (report 1).
TEST(ShutdownHandler, SignalsStayConsumedUntilTheLastHandlerIsGone) {
  const auto outcome = test_support::run_in_child([]() -> std::vector<std::int64_t> {
    ::signal(SIGTERM, host_handler);
    asio::thread_pool runtime(1);
    auto first = std::make_unique<ShutdownHandler>(runtime.get_executor());
    ShutdownHandler second(runtime.get_executor());
    first.reset();
    std::vector<std::int64_t> reports;
    reports.push_back(host_disposition_in_force(SIGTERM));
    ::raise(SIGTERM);
    reports.push_back(stops_running(second));
    return reports;
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{0, 1}));
}

TEST(ShutdownHandler, DroppingTheRuntimeAfterTheHandlerIsClean) {
  const auto outcome = test_support::run_in_child([]() -> std::vector<std::int64_t> {
    // No host handler is installed here, so the test compares against whatever SIGINT disposition
    // the child started with.
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    auto runtime = std::make_unique<asio::thread_pool>(2);
    auto handler = std::make_unique<ShutdownHandler>(runtime->get_executor());
    const bool running = handler->is_running();
    // The handler goes before the two-thread pool it was given; both steps must finish for the
    // child to exit cleanly.
    handler.reset();
    runtime.reset();
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    return {running, current.sa_handler == before.sa_handler};
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, 1}));
}

}  // namespace
}  // namespace quelto::shutdown_handler
