#include "shutdown_handler/shutdown_handler.h"

#include <array>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "logging_utils/log.h"

namespace quelto::shutdown_handler {
namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string_view received_line(int signal) {
  switch (signal) {
    case SIGINT: return "\nReceived SIGINT (Ctrl+C)";
    case SIGTERM: return "\nReceived SIGTERM (kill/systemctl stop)";
    case SIGHUP: return "\nReceived SIGHUP (terminal hangup)";
    default: return "\nReceived SIGQUIT (Ctrl+\\)";
  }
}

// Process-wide: how many signal sets of ours are registered, and the
// dispositions the process had before the first. Asio puts SIG_DFL back when
// its last registration of a signal goes, which would turn a host's Ctrl-C
// handling into termination; the saved dispositions are restored instead.
struct Registrations {
  std::mutex mutex;
  int sets = 0;
  std::array<struct sigaction, kSignals.size()> before{};
};

Registrations& registrations() {
  static Registrations instance;
  return instance;
}

void release(asio::signal_set* set) {
  Registrations& shared = registrations();
  const std::lock_guard lock(shared.mutex);
  delete set;
  if (--shared.sets > 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &shared.before[i], nullptr);
}

// The four signals registered on `executor`, until the last owner lets go.
std::shared_ptr<asio::signal_set> register_signals(const asio::any_io_executor& executor) {
  Registrations& shared = registrations();
  const std::lock_guard lock(shared.mutex);
  if (shared.sets == 0) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &shared.before[i]);
  }
  auto* set = new asio::signal_set(executor);
  ++shared.sets;
  for (const int signal : kSignals) {
    asio::error_code error;
    set->add(signal, error);
    if (error) {
      QLOG_ERROR("cannot register for signal {}: {}", signal, error.message());
      std::abort();
    }
  }
  return std::shared_ptr<asio::signal_set>(set, release);
}

asio::awaitable<void> listen(std::shared_ptr<asio::signal_set> signals, std::shared_ptr<std::atomic<bool>> running) {
  const int signal = co_await signals->async_wait(asio::use_awaitable);
  QLOG_INFO("{}", received_line(signal));
  running->store(false);
}

}  // namespace

ShutdownHandler::ShutdownHandler(const asio::any_io_executor& executor)
    : running_(std::make_shared<std::atomic<bool>>(true)), signals_(register_signals(executor)) {
  listener_ = async::TaskHandle::spawn(executor, "signal listener", listen(signals_, running_));
}

ShutdownHandler::~ShutdownHandler() { listener_.abort(); }

}  // namespace quelto::shutdown_handler
