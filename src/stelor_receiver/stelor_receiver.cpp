#include "stelor_receiver/stelor_receiver.h"

#include <netinet/in.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "logging_utils/log.h"
#include "stelor_receiver/receive_loop.h"
#include "udp_base/receive_batch.h"
#include "udp_base/udp_receiver.h"

namespace quelto::stelor_receiver {
namespace {

// Datagrams read per wake-up; at line rate a wake-up rarely finds more.
constexpr std::size_t kDatagramsPerRead = 32;

asio::awaitable<void> receive_stream(udp_base::UdpReceiver socket, ReceiveLoop loop, std::size_t buffer_size) {
  std::vector<std::uint8_t> first(buffer_size);
  udp_base::ReceiveBatch queued(kDatagramsPerRead, buffer_size);
  for (;;) {
    const auto [error, length] = co_await socket.receive_async(first);
    if (error) {
      if (error != asio::error::operation_aborted) QLOG_ERROR("Error receiving UDP packet: {}", error.message());
      co_return;
    }
    if (loop.handle_datagram(std::span(first).first(length)) == ReceiveLoop::Control::Stop) co_return;
    // Then whatever else is already queued, without another wait.
    for (;;) {
      const auto count = socket.receive_queued(queued);
      if (!count) {
        QLOG_ERROR("Error receiving UDP packet: {}", count.error().to_string());
        co_return;
      }
      for (std::size_t i = 0; i < *count; ++i) {
        if (loop.handle_datagram(queued.datagram(i)) == ReceiveLoop::Control::Stop) co_return;
      }
      if (*count < queued.capacity()) break;
      // A backlog (after the process was not scheduled for a while) is drained
      // in steps, letting the pipeline take batches in between instead of
      // finding its channel overrun.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

}  // namespace

StelorReceiver::StelorReceiver(ReceiverConfig config)
    : config_(std::move(config)), counters_(std::make_shared<ReceiverCounters>()) {}

Result<std::unique_ptr<StelorReceiver>> StelorReceiver::create(ReceiverConfig config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  return std::unique_ptr<StelorReceiver>(new StelorReceiver(std::move(config)));
}

StelorReceiver::~StelorReceiver() {
  QLOG_INFO("StelorReceiver shutting down");
  log_summary(generate_drops_report());
  task_.abort();
}

Result<std::unique_ptr<StelorReceiver>> StelorReceiver::start_receiver_task(std::unique_ptr<StelorReceiver> receiver,
                                                                            const asio::any_io_executor& executor,
                                                                            BatchSender sender) {
  auto socket = udp_base::UdpReceiver::create(receiver->config_.multicast);
  if (!socket) return std::unexpected(socket.error());
  if (auto converted = socket->convert_to_async(executor); !converted) return std::unexpected(converted.error());
  if (const auto address = socket->local_address()) receiver->local_port_ = ntohs(address->sin_port);

  ReceiveLoop loop(receiver->config_, receiver->counters_, std::move(sender));
  // A task already running is released, not awaited.
  receiver->task_ = async::TaskHandle::spawn(
      executor, receive_stream(std::move(*socket), std::move(loop), receiver->config_.recv_buffer_size));
  return receiver;
}

}  // namespace quelto::stelor_receiver
