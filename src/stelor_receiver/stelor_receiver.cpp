#include "stelor_receiver/stelor_receiver.h"

#include <netinet/in.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "logging_utils/error.h"
#include "logging_utils/log.h"
#include "stelor_receiver/receive_loop.h"
#include "udp_base/receive_batch.h"
#include "udp_base/udp_receiver.h"

namespace quelto::stelor_receiver {
namespace {

// Datagrams read per call.
constexpr std::size_t kDatagramsPerRead = 32;
// While the stream flows, the receiver reads it in rounds this far apart
// rather than waking for every datagram or burst: a wake-up costs the
// kernel more than the datagrams it reads. At line rate a round finds about
// 60 datagrams, and the stream's kernel buffer (2 MiB) holds thirty rounds.
constexpr auto kRoundInterval = std::chrono::milliseconds(1);
// Linux keeps 15 characters of a thread's name.
constexpr char kThreadName[] = "stelor-receiver";

// The same words for an error of the socket, whichever call met it.
std::string receive_error_text(const asio::error_code& error) {
  return error.category() == asio::system_category() ? os_error(error.value()).to_string() : error.message();
}

struct Round {
  std::size_t datagrams = 0;
  bool stop = false;
};

// Reads whatever the socket has queued, in as many calls as it takes.
asio::awaitable<Result<Round>> read_round(udp_base::UdpReceiver& socket, udp_base::ReceiveBatch& queued,
                                          SenderFilter& senders, std::atomic<std::uint64_t>& foreign,
                                          ReceiveLoop& loop) {
  Round round;
  for (;;) {
    const auto count = socket.receive_queued(queued);
    if (!count) co_return fail("Error receiving UDP packet: {}", count.error().to_string());
    round.datagrams += *count;
    for (std::size_t i = 0; i < *count; ++i) {
      if (!senders.accepts(queued.sender(i), foreign)) continue;
      if (loop.handle_datagram(queued.datagram(i)) == ReceiveLoop::Control::Stop) {
        round.stop = true;
        co_return round;
      }
    }
    if (*count < queued.capacity()) break;
    // A backlog (after the process was not scheduled for a while) is drained
    // in steps: on a runtime shared with the pipeline, this lets it take
    // batches in between instead of finding its channel overrun.
    loop.end_round();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  loop.end_round();
  co_return round;
}

// The receive task. Everything sized by the configuration is allocated here,
// so that running out of memory ends the task (reported by its handle)
// rather than escaping from start_receiver_task.
asio::awaitable<Result<void>> receive_stream(udp_base::UdpReceiver socket, ReceiverConfig config, SenderFilter senders,
                                             std::shared_ptr<ReceiverCounters> counters, BatchSender sender) {
  ReceiveLoop loop(config, counters, std::move(sender));
  udp_base::ReceiveBatch queued(kDatagramsPerRead, config.recv_buffer_size);
  asio::steady_timer next_round(co_await asio::this_coro::executor);
  // Host time stamped on receipt is only as good as the read is prompt.
  const bool in_rounds = config.use_msg_timestamp;
  for (;;) {
    if (const auto error = co_await socket.wait_readable()) {
      if (error == asio::error::operation_aborted) co_return Result<void>{};
      co_return fail("Error receiving UDP packet: {}", receive_error_text(error));
    }
    for (;;) {
      const auto round = co_await read_round(socket, queued, senders, counters->foreign_datagrams, loop);
      if (!round) co_return std::unexpected(round.error());
      if (round->stop) co_return Result<void>{};
      // A round that found nothing: the stream paused, wait for it again.
      if (!in_rounds || round->datagrams == 0) break;
      socket.stop_watching();
      next_round.expires_after(kRoundInterval);
      asio::error_code error;
      co_await next_round.async_wait(asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted) co_return Result<void>{};
    }
  }
}

}  // namespace

StelorReceiver::StelorReceiver(ReceiverConfig config, SenderFilter senders)
    : config_(std::move(config)), senders_(senders), counters_(std::make_shared<ReceiverCounters>()) {}

Result<std::unique_ptr<StelorReceiver>> StelorReceiver::create(ReceiverConfig config, std::optional<in_addr> sensor) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  const SenderFilter senders = sensor && !config.accept_any_sender ? SenderFilter::only(*sensor) : SenderFilter::any();
  return std::unique_ptr<StelorReceiver>(new StelorReceiver(std::move(config), senders));
}

StelorReceiver::~StelorReceiver() {
  QLOG_INFO("StelorReceiver shutting down");
  log_summary(generate_drops_report());
  task_.abort();
  // The thread ends with the task: its runtime has nothing else to run.
  if (own_thread_) own_thread_->join();
}

Result<std::unique_ptr<StelorReceiver>> StelorReceiver::start_receiver_task(std::unique_ptr<StelorReceiver> receiver,
                                                                            const asio::any_io_executor& executor,
                                                                            BatchSender sender) try {
  // The kernel drops other senders' multicast where it can; the filter still
  // checks every datagram (unicast ones, and platforms without the join).
  auto socket = udp_base::UdpReceiver::create(receiver->config_.multicast, receiver->senders_.sensor());
  if (!socket) return std::unexpected(socket.error());
  if (auto converted = socket->convert_to_async(executor); !converted) return std::unexpected(converted.error());
  if (const auto address = socket->local_address()) receiver->local_port_ = ntohs(address->sin_port);

  // A task already running is released, not awaited.
  receiver->task_ = async::TaskHandle::spawn(executor, "receiver",
                                             receive_stream(std::move(*socket), receiver->config_, receiver->senders_,
                                                            receiver->counters_, std::move(sender)));
  return receiver;
} catch (const std::exception& error) {
  // Allocation is all that can throw here; the receiver is dropped as on any error.
  return fail("cannot start the receiver task: {}", error.what());
} catch (...) {
  return fail("cannot start the receiver task");
}

Result<std::unique_ptr<StelorReceiver>> StelorReceiver::start_receiver_thread(std::unique_ptr<StelorReceiver> receiver,
                                                                              BatchSender sender) try {
  receiver->own_thread_ = std::make_unique<async::TaskThread>();
  const asio::any_io_executor executor = receiver->own_thread_->executor();
  auto started = start_receiver_task(std::move(receiver), executor, std::move(sender));
  if (!started) return started;
  (*started)->own_thread_->start(kThreadName);
  return started;
} catch (const std::exception& error) {
  return fail("cannot start the receiver thread: {}", error.what());
}

}  // namespace quelto::stelor_receiver
