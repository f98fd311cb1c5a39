/*
 * Implements the handle's operations as requests sent over a bounded queue to the register-I/O
 * actor, each carrying a one-shot channel for its answer. It also spawns that actor. ask() makes
 * the channel, queues the request and awaits the answer; a failed send and an answer that never
 * comes both read as the actor not running. ram_write_bulk splits a buffer into whole-word chunks
 * and writes them one after another, optionally reading each back and comparing it with
 * read_back_matches.
 */
#include "stelor_register_io/register_io.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "logging_utils/log.h"
#include "stelor_register_io/actor.h"

namespace quelto::stelor_register_io {
namespace {

using stelor_interface_contract::RamDescriptor;
using stelor_interface_contract::RegisterDescriptor;

// The handle's operations log on the module's own target.
constexpr std::string_view kLogTarget = "stelor_register_io";

std::unexpected<Error> not_running() { return fail("register-io actor is not running"); }

// The channel a request's answer comes back on. Out of descriptors, only
// this request fails: the actor and its queue go on.
template <class T>
Result<std::pair<ReplySender<T>, async::OneShotReceiver<Result<T>>>> reply_channel(
    const asio::any_io_executor& executor) {
  try {
    return async::make_one_shot<Result<T>>(executor);
  } catch (const std::system_error& failure) {
    return fail("register-io: cannot wait for an answer: {}", failure.what());
  }
}

}  // namespace

template <class T, class MakeRequest>
asio::awaitable<Result<T>> RegisterIoHandle::ask(MakeRequest make_request) {
  auto channel = reply_channel<T>(co_await asio::this_coro::executor);
  if (!channel) co_return std::unexpected(channel.error());
  auto& [reply, answer] = *channel;
  // Any result other than Sent means the request never reached the actor.
  if (co_await requests_.send(make_request(std::move(reply))) != async::SendResult::Sent) co_return not_running();
  auto answered = co_await answer.receive();
  // An empty receive means the reply sender went away without answering.
  if (!answered) co_return not_running();
  co_return std::move(*answered);
}

// The requests are made inside ask(), after these calls have returned: they
// take copies of their arguments.
asio::awaitable<Result<void>> RegisterIoHandle::write(const RegisterDescriptor& reg, Bytes value) {
  return ask<void>([reg, value = std::move(value)](ReplySender<void> reply) mutable {
    return RegisterWriteRequest{reg, std::move(value), std::move(reply)};
  });
}

asio::awaitable<Result<Bytes>> RegisterIoHandle::read_once(const RegisterDescriptor& reg) {
  return ask<Bytes>([reg](ReplySender<Bytes> reply) { return RegisterReadRequest{reg, 1, std::move(reply)}; });
}

asio::awaitable<Result<TimedRead>> RegisterIoHandle::read_timed(const RegisterDescriptor& reg) {
  return ask<TimedRead>([reg](ReplySender<TimedRead> reply) {
    return TimedReadRequest{reg, kReadAttempts, std::move(reply)};
  });
}

asio::awaitable<Result<void>> RegisterIoHandle::ram_write(const RamDescriptor& ram, std::uint16_t word_offset,
                                                          Bytes data) {
  return ask<void>([ram, word_offset, data = std::move(data)](ReplySender<void> reply) mutable {
    return RamWriteRequest{ram, word_offset, std::move(data), std::move(reply)};
  });
}

asio::awaitable<Result<Bytes>> RegisterIoHandle::ram_read(const RamDescriptor& ram, std::uint16_t word_offset,
                                                          std::uint16_t word_count) {
  return ask<Bytes>([ram, word_offset, word_count](ReplySender<Bytes> reply) {
    return RamReadRequest{ram, word_offset, word_count, kReadAttempts, std::move(reply)};
  });
}

asio::awaitable<Result<void>> RegisterIoHandle::ram_write_bulk(const RamDescriptor& ram,
                                                               std::span<const std::uint8_t> words, bool verify) {
  const std::size_t word_bytes = ram.word_bytes();
  // Zero-width words would make the modulo and divisions below divide by zero.
  if (word_bytes == 0) co_return fail("ram_write_bulk: RAM {} has zero-width words", ram.name);
  if (words.size() % word_bytes != 0) {
    co_return fail("ram_write_bulk: words length {} is not a multiple of RAM {} word size {}", words.size(), ram.name,
                   word_bytes);
  }
  if (verify && !ram.host_readable) {
    QUELTO_LOG_TO(logging_utils::Level::Debug, kLogTarget,
                  "ram_write_bulk: read-back verify requested but RAM {} is not host-readable; skipping verification",
                  ram.name);
    verify = false;
  }
  // A chunk holds as many whole words as fit in kMaxChunkBytes, and at least one word even when a
  // word is wider than the limit. E.g. with a limit of 10 bytes, 4-byte words give 8-byte chunks,
  // and 16-byte words give 16-byte chunks.
  const std::size_t chunk_bytes = std::max<std::size_t>(1, kMaxChunkBytes / word_bytes) * word_bytes;
  for (std::size_t start = 0; start < words.size(); start += chunk_bytes) {
    // The last chunk takes what is left, which is still whole words because the length was checked
    // to be a multiple of word_bytes.
    const auto chunk = words.subspan(start, std::min(chunk_bytes, words.size() - start));
    const std::size_t word_offset = start / word_bytes;
    // The offset counts words and must fit the request's u16 field. It is checked per chunk, so
    // the chunks before an overflowing one have already been written.
    if (word_offset > 0xFFFF)
      co_return fail("ram_write_bulk: word offset {} overflows u16 (RAM {})", word_offset, ram.name);
    const auto offset = static_cast<std::uint16_t>(word_offset);
    // Each chunk waits for its write's answer before the next is sent, and the first failure ends
    // the whole write.
    if (auto written = co_await ram_write(ram, offset, Bytes(chunk.begin(), chunk.end())); !written) co_return written;
    if (!verify) continue;
    // A chunk holds at most 1459 words, so its count always fits.
    const auto word_count = static_cast<std::uint16_t>(chunk.size() / word_bytes);
    auto read_back = co_await ram_read(ram, offset, word_count);
    if (!read_back) co_return std::unexpected(read_back.error());
    // The check runs right after each chunk is written, so a mismatch names the first chunk that
    // did not land, and later chunks stay unwritten.
    if (!read_back_matches(chunk, *read_back, ram.word_width_bits, word_bytes)) {
      co_return fail(
          "ram_write_bulk: read-back mismatch on RAM {} at word offset {} ({} words): the write did not land as sent",
          ram.name, word_offset, word_count);
    }
  }
  co_return Result<void>{};
}

Result<void> RegisterIoHandle::send_raw(Bytes packet) {
  // send_raw is not a coroutine, so it cannot wait for room: a full queue drops the packet with a
  // warning.
  switch (requests_.try_send(RawRequest{std::move(packet)})) {
    case async::SendResult::Sent: return {};
    case async::SendResult::Full:
      QUELTO_LOG_TO(logging_utils::Level::Warn, kLogTarget,
                    "register-io: request queue full, dropping raw send (SDL will retry)");
      return fail("register-io request queue full");
    case async::SendResult::Closed: break;
  }
  return not_running();
}

SpawnedRegisterIo spawn_on(const asio::any_io_executor& executor, std::string bind_addr, std::string target_addr) {
  std::optional<std::pair<RequestSender, RequestReceiver>> channel;
  try {
    // make_bounded_channel may throw system_error; in that case no actor is spawned.
    channel.emplace(async::make_bounded_channel<Request>(executor, kRequestQueueCapacity));
  } catch (const std::system_error& failure) {
    // As when the socket cannot be opened: no actor, and every request fails as not running.
    QUELTO_LOG_TO(logging_utils::Level::Error, kLogTarget, "register-IO actor disabled: cannot make its queue: {}",
                  failure.what());
    // Returns a handle on a one-slot polled channel whose receiving end is discarded here,
    // together with an empty task handle.
    return {RegisterIoHandle(async::make_polled_channel<Request>(1).first), async::TaskHandle{}};
  }
  auto& [requests, queue] = *channel;
  auto task =
      async::TaskHandle::spawn(executor, "register-io actor",
                               run_register_io_actor(std::move(queue), std::move(bind_addr), std::move(target_addr)));
  return {RegisterIoHandle(std::move(requests)), std::move(task)};
}

SpawnedRegisterIo spawn(const asio::any_io_executor& executor, std::string target_addr) {
  return spawn_on(executor, "0.0.0.0:0", std::move(target_addr));
}

bool read_back_matches(std::span<const std::uint8_t> written, std::span<const std::uint8_t> read_back,
                       std::uint16_t width_bits, std::size_t word_bytes) {
  // A read-back of another length, or bytes that are not whole words, is no match.
  if (written.size() != read_back.size()) return false;
  if (written.empty()) return true;
  if (word_bytes == 0 || written.size() % word_bytes != 0) return false;
  // Bits of each word's last byte above its width are masked off before comparing. E.g. width 12
  // gives partial_bits 4 and mask 0x0F, while width 16 gives 0 and mask 0xFF.
  const unsigned partial_bits = width_bits % 8u;
  const std::uint8_t last_mask = partial_bits == 0 ? 0xFF : static_cast<std::uint8_t>((1u << partial_bits) - 1u);
  for (std::size_t word = 0; word + word_bytes <= written.size(); word += word_bytes) {
    const std::size_t last = word + word_bytes - 1;
    // Every byte of a word except the last must match exactly; only the last byte is masked.
    if (!std::equal(written.begin() + word, written.begin() + last, read_back.begin() + word)) return false;
    if ((written[last] & last_mask) != (read_back[last] & last_mask)) return false;
  }
  return true;
}

}  // namespace quelto::stelor_register_io
