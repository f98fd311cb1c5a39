#include "stelor_register_io/actor.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "logging_utils/log.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_register_io/control_socket.h"
#include "stelor_register_io/host_clock.h"

namespace quelto::stelor_register_io {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace stelor_interface_contract;

constexpr std::size_t kReceiveBufferBytes = 4096;
constexpr auto kReplyWindow = std::chrono::milliseconds(50);

// What became of a read: its answer, or none when the requester went away.
using Transaction = std::optional<Result<TimedRead>>;

class RegisterIo {
 public:
  explicit RegisterIo(ControlSocket socket) : socket_(std::move(socket)), buffer_(kReceiveBufferBytes) {}

  asio::awaitable<void> serve(Request& request) {
    co_await std::visit([this](auto& kind) { return serve_one(kind); }, request);
  }

 private:
  std::uint16_t take_seq() { return seq_++; }

  asio::awaitable<void> serve_one(RegisterReadRequest& request) {
    const auto reg = request.reg;
    co_await answer_read([reg](std::uint16_t seq) { return build_register_read(reg, seq); }, reg.word_bytes(),
                         request.attempts, request.reply);
  }
  asio::awaitable<void> serve_one(RamReadRequest& request) {
    const auto ram = request.ram;
    const auto offset = request.word_offset;
    const auto count = request.word_count;
    co_await answer_read([=](std::uint16_t seq) { return build_ram_read(ram, offset, count, seq); },
                         std::size_t{count} * ram.word_bytes(), request.attempts, request.reply);
  }
  asio::awaitable<void> serve_one(TimedReadRequest& request) {
    const auto reg = request.reg;
    auto outcome = co_await transact([reg](std::uint16_t seq) { return build_register_read(reg, seq); },
                                     reg.word_bytes(), request.attempts, request.reply);
    if (outcome) std::move(request.reply).send(std::move(*outcome));
  }
  asio::awaitable<void> serve_one(RegisterWriteRequest& request) {
    auto packet = build_register_write(request.reg, request.value, take_seq());
    co_await answer_write(std::move(packet), request.reply);
  }
  asio::awaitable<void> serve_one(RamWriteRequest& request) {
    auto packet = build_ram_write(request.ram, request.word_offset, request.data, take_seq());
    co_await answer_write(std::move(packet), request.reply);
  }
  asio::awaitable<void> serve_one(RawRequest& request) {
    if (auto sent = co_await socket_.send(request.packet); !sent) {
      QLOG_WARN("register-io: raw send failed: {}", sent.error().to_string());
    }
  }

  template <class BuildRead>
  asio::awaitable<void> answer_read(BuildRead build, std::size_t reply_bytes, unsigned attempts,
                                    ReplySender<Bytes>& reply) {
    auto outcome = co_await transact(build, reply_bytes, attempts, reply);
    if (!outcome) co_return;
    if (!*outcome) {
      std::move(reply).send(std::unexpected(outcome->error()));
    } else {
      std::move(reply).send(std::move((*outcome)->payload));
    }
  }

  asio::awaitable<void> answer_write(Result<Bytes> packet, ReplySender<void>& reply) {
    if (!packet) {
      std::move(reply).send(std::unexpected(packet.error()));
      co_return;
    }
    std::move(reply).send(co_await socket_.send(*packet));
  }

  // Sends a read up to `attempts` times, 50 ms apart, until a ResponseMessage
  // answers one of the sendings. Each sending is built with a seq of its own,
  // so that a late reply to an earlier one is timed from the sending it
  // answers: a reply must never look quicker than it was, or the time sync
  // would prefer it. A reply of another length than `reply_bytes` is refused:
  // whatever it holds is not what was asked for. Other datagrams (replies to
  // abandoned reads, other kinds, garbage) are passed over.
  template <class BuildRead, class T>
  asio::awaitable<Transaction> transact(BuildRead build, std::size_t reply_bytes, unsigned attempts,
                                        ReplySender<T>& requester) {
    asio::steady_timer deadline_timer(co_await asio::this_coro::executor);
    const std::uint16_t first_seq = seq_;
    std::vector<HostNanos> sent_at;  // by attempt; attempt k went out with first_seq + k
    sent_at.reserve(attempts);
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
      if (requester.is_closed()) co_return std::nullopt;
      const Bytes packet = build(take_seq());
      sent_at.push_back(host_now_ns());
      if (auto sent = co_await socket_.send(packet); !sent) co_return std::unexpected(sent.error());
      const auto deadline = std::chrono::steady_clock::now() + kReplyWindow;
      for (;;) {
        auto received = socket_.try_receive(buffer_);
        if (!received) co_return std::unexpected(received.error());
        if (*received) {
          const HostNanos t_recv = host_now_ns();
          if (auto reply = matching_reply(**received, first_seq, sent_at.size())) {
            if (reply->payload.size() != reply_bytes) {
              co_return fail("ResponseMessage for seq {} holds {} bytes where {} were asked for", reply->seq,
                             reply->payload.size(), reply_bytes);
            }
            co_return TimedRead{std::move(reply->payload), sent_at[reply->attempt], t_recv};
          }
        }
        // Checked after every datagram passed over too: a steady stream of
        // them must not hold the read past its window or its requester.
        if (requester.is_closed()) co_return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (*received) continue;  // more may be queued
        deadline_timer.expires_at(deadline);
        // Waiting takes nothing off the socket, so whichever wins loses no datagram.
        const auto woken =
            co_await (socket_.wait_readable() || deadline_timer.async_wait(asio::use_awaitable) || requester.closed());
        if (woken.index() == 2) co_return std::nullopt;
      }
    }
    co_return fail("no ResponseMessage for seq {} after {} {}", first_seq, attempts,
                   attempts == 1 ? "attempt" : "attempts");
  }

  struct Reply {
    Bytes payload;
    std::uint16_t seq;
    std::size_t attempt;  // counted from 0
  };

  // The received datagram if it is a ResponseMessage to one of the `sendings`
  // numbered from `first_seq`.
  std::optional<Reply> matching_reply(std::size_t length, std::uint16_t first_seq, std::size_t sendings) {
    auto packet = parse(std::span(buffer_).first(length));
    if (!packet) {
      QLOG_DEBUG("transact: skipping unparsable packet: {}", packet.error().to_string());
      return std::nullopt;
    }
    auto* response = std::get_if<ResponseMessage>(&packet->message);
    const auto attempt = static_cast<std::uint16_t>(packet->seq() - first_seq);  // wraps with the counter
    if (response == nullptr || attempt >= sendings) return std::nullopt;
    return Reply{std::move(response->payload), packet->seq(), attempt};
  }

  ControlSocket socket_;
  // Allocated once; a longer datagram is cut to its size.
  Bytes buffer_;
  std::uint16_t seq_ = 1;
};

}  // namespace

asio::awaitable<void> run_register_io_actor(RequestReceiver requests, std::string bind_addr, std::string target_addr) {
  auto socket = ControlSocket::open(co_await asio::this_coro::executor, bind_addr, target_addr);
  if (!socket) {
    QLOG_ERROR("register-IO actor disabled: cannot open socket {} -> {}: {}", bind_addr, target_addr,
               socket.error().to_string());
    co_return;  // the queue closes with `requests`
  }
  RegisterIo actor(std::move(*socket));
  while (auto request = co_await requests.receive()) co_await actor.serve(*request);
  QLOG_DEBUG("register-io actor stopped: all handles dropped");
}

}  // namespace quelto::stelor_register_io
