#pragma once
// RegisterIoHandle: how every task reaches the sensor's registers and RAMs.
// All control traffic goes through one actor task (see actor.h) that owns
// the control socket and keeps exactly one exchange on the wire at a time;
// handles put requests on its queue of 256 and await the answers. Handles
// are cheap to copy and may be used from any task of the runtime, several at
// once; the actor ends once every handle is gone. Each operation but
// send_raw waits for room in the queue, then for its own answer; a caller
// that stops waiting abandons its request. The handle, and any span passed
// in, must outlive the operation's awaitable. Whenever the actor is not running
// (it could not open its socket, or was stopped), operations fail with
// "register-io actor is not running".

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "async/task_handle.h"
#include "logging_utils/error.h"
#include "stelor_interface_contract/register_catalogue.h"
#include "stelor_register_io/requests.h"

namespace quelto::stelor_register_io {

inline constexpr std::size_t kRequestQueueCapacity = 256;
// Attempts (one reply window of 50 ms each) of the reads that retry.
inline constexpr unsigned kReadAttempts = 10;
// The most data bytes in one bulk-write chunk: a chunk's packet then fits a
// 1472-byte datagram (an Ethernet frame's UDP payload).
inline constexpr std::size_t kMaxChunkBytes = 1459;

class RegisterIoHandle {
 public:
  explicit RegisterIoHandle(RequestSender requests) : requests_(std::move(requests)) {}

  // Success means the datagram was handed to the socket: the sensor does not
  // acknowledge writes.
  asio::awaitable<Result<void>> write(const stelor_interface_contract::RegisterDescriptor& reg, Bytes value);
  // One request and one reply window; callers bound it with their own timeout.
  asio::awaitable<Result<Bytes>> read_once(const stelor_interface_contract::RegisterDescriptor& reg);
  // Up to 10 attempts, with the host times of the exchange that was answered.
  asio::awaitable<Result<TimedRead>> read_timed(const stelor_interface_contract::RegisterDescriptor& reg);
  // One packet of whole words at `word_offset`.
  asio::awaitable<Result<void>> ram_write(const stelor_interface_contract::RamDescriptor& ram,
                                          std::uint16_t word_offset, Bytes data);
  // Up to 10 attempts.
  asio::awaitable<Result<Bytes>> ram_read(const stelor_interface_contract::RamDescriptor& ram,
                                          std::uint16_t word_offset, std::uint16_t word_count);
  // Writes `words` from word 0 in chunks of at most 1459 bytes, reading each
  // chunk back when `verify` is set and the RAM is host-readable. The first
  // failure ends it; chunks already written stay written.
  asio::awaitable<Result<void>> ram_write_bulk(const stelor_interface_contract::RamDescriptor& ram,
                                               std::span<const std::uint8_t> words, bool verify);
  // Queues a complete packet if there is room at this instant; never waits.
  // The actor sends it as it is (its seq included) and answers nothing.
  Result<void> send_raw(Bytes packet);

 private:
  template <class T, class MakeRequest>
  asio::awaitable<Result<T>> ask(MakeRequest make_request);

  RequestSender requests_;
};

struct SpawnedRegisterIo {
  RegisterIoHandle handle;
  async::TaskHandle task;
};

// Starts an actor on `executor` with its socket bound to `bind_addr` and
// connected to the sensor's control address `target_addr` ("ip:port"). When
// the OS has no descriptor left for its queue, it logs why and gives a handle
// whose every request fails as not running, and no task.
SpawnedRegisterIo spawn_on(const asio::any_io_executor& executor, std::string bind_addr, std::string target_addr);
// The same, bound to an ephemeral port on all interfaces.
SpawnedRegisterIo spawn(const asio::any_io_executor& executor, std::string target_addr);

// Whether a RAM read back what was written: word by word, every byte equal
// but the last, which is compared only in its low width_bits mod 8 bits
// (all of it for whole bytes). Lengths must agree and hold whole words of
// `word_bytes`: a short read-back, or a partial word at the end, is a
// mismatch (and so is anything but nothing for zero-byte words).
bool read_back_matches(std::span<const std::uint8_t> written, std::span<const std::uint8_t> read_back,
                       std::uint16_t width_bits, std::size_t word_bytes);

}  // namespace quelto::stelor_register_io
