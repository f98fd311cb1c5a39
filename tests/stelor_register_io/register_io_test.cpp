// The register-I/O actor against a scripted peer (exact packets, replies of
// every kind) and against the software sensor (lost and delayed replies,
// RAM contents, load).

#include "stelor_register_io/register_io.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <numeric>
#include <thread>

#include "async/notifier.h"
#include "logging_utils/log_capture.h"
#include "stelor_sim/stelor_sim.h"
#include "support/child_process.h"
#include "support/process_stats.h"
#include "support/scripted_peer.h"
#include "udp_base/file_descriptor.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_register_io {
namespace {

using namespace std::chrono_literals;
using namespace stelor_interface_contract;
using logging_utils::Level;
using logging_utils::LogCapture;
using test_support::ScriptedPeer;

// A RAM of `width_bits` words at RAM id 40, which no sensor models.
RamDescriptor test_ram(std::uint16_t width_bits, bool host_readable = true) {
  return {"test_ram", "test", 4096, width_bits, 40, host_readable};
}

class RegisterIoTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> operation) {
    return asio::co_spawn(asio::make_strand(pool_), std::move(operation), asio::use_future).get();
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> operation) {
    return asio::co_spawn(asio::make_strand(pool_), std::move(operation), asio::use_future);
  }
  // For a coroutine lambda: co_spawn keeps the lambda, and so its captures,
  // alive while it runs.
  template <class MakeOperation>
  auto start_with(MakeOperation make_operation) {
    return asio::co_spawn(asio::make_strand(pool_), std::move(make_operation), asio::use_future);
  }
  SpawnedRegisterIo spawn_to(const std::string& target) {
    return spawn_on(pool_.get_executor(), "127.0.0.1:0", target);
  }
  std::unique_ptr<stelor_sim::StelorSim> start_sim() {
    stelor_sim::SimConfig config;
    config.control_addr = "127.0.0.1:0";
    config.data_port = 9;  // nothing listens there; the stream is not wanted here
    auto sim = stelor_sim::StelorSim::start(config);
    EXPECT_TRUE(sim.has_value());
    return std::move(*sim);
  }

  asio::thread_pool pool_{2};
  ScriptedPeer peer_;
};

// A reply that comes after the read was sent again answers the sending whose
// seq it carries, and is timed from that sending: timed from a later one, a
// slow exchange would pass for a quick one.
TEST_F(RegisterIoTest, EachSendingOfAReadHasItsOwnSeqAndAReplyIsTimedFromTheSendingItAnswers) {
  struct Case {
    const char* name;
    std::size_t answered;  // of the three sendings, counted from 0
  } cases[] = {{"the last sending", 2}, {"the first, after the third went out", 0}};
  std::uint16_t next_seq = 1;  // the first seq after start
  auto io = spawn_to(peer_.address());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = start(io.handle.read_timed(registers::kInternalSysTime));
    std::vector<test_support::PeerDatagram> requests;
    for (int i = 0; i < 3; ++i) {
      auto request = peer_.next();
      ASSERT_TRUE(request && request->packet);
      requests.push_back(std::move(*request));
    }
    const std::vector<std::uint8_t> time(12, 7);
    peer_.reply(requests[c.answered].packet->seq(), time);
    const auto timed = read.get();
    ASSERT_TRUE(timed.has_value()) << timed.error().to_string();
    // Sendings may have gone out while the reply was on its way.
    while (auto late = peer_.next(0ms)) requests.push_back(std::move(*late));
    EXPECT_EQ(timed->payload, time);
    for (const auto& request : requests) {
      EXPECT_EQ(request.bytes, build_register_read(registers::kInternalSysTime, next_seq++));
    }
    const auto& answered = requests[c.answered];
    if (c.answered > 0) { EXPECT_GT(timed->t_send_ns, requests[c.answered - 1].received_ns); }
    EXPECT_LE(timed->t_send_ns, answered.received_ns);
    EXPECT_GE(timed->t_recv_ns, requests[2].received_ns);
  }
}

// The time sync turns a reply's bytes into a clock correction, and the
// whitening check into a verdict on the sensor's RAM: a reply whose length is
// not what the read asked for is refused, not cut or padded.
TEST_F(RegisterIoTest, AReplyOfAnotherLengthThanTheReadAskedForFailsTheRead) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<Result<std::size_t>>(RegisterIoHandle&)> read;
    std::size_t asked;
  } cases[] = {
      {"a timed read of the clock",
       [](RegisterIoHandle& io) -> asio::awaitable<Result<std::size_t>> {
         const auto read = co_await io.read_timed(registers::kInternalSysTime);
         if (!read) co_return std::unexpected(read.error());
         co_return read->payload.size();
       },
       12},
      {"a single read (the link probe)",
       [](RegisterIoHandle& io) -> asio::awaitable<Result<std::size_t>> {
         const auto read = co_await io.read_once(registers::kMajorFpgaVersion);
         if (!read) co_return std::unexpected(read.error());
         co_return read->size();
       },
       1},
      {"a RAM read-back of 16 one-byte words",
       [](RegisterIoHandle& io) -> asio::awaitable<Result<std::size_t>> {
         const auto read = co_await io.ram_read(rams::kWhiteningFilterWeights[0], 0, 16);
         if (!read) co_return std::unexpected(read.error());
         co_return read->size();
       },
       16},
  };
  auto io = spawn_to(peer_.address());
  for (const Case& c : cases) {
    for (const std::size_t replied : {std::size_t{0}, c.asked - 1, c.asked + 1, c.asked}) {
      SCOPED_TRACE(fmt::format("{}, {} bytes replied", c.name, replied));
      auto read = start_with([&]() { return c.read(io.handle); });
      const auto request = peer_.next();
      ASSERT_TRUE(request && request->packet);
      peer_.reply(request->packet->seq(), std::vector<std::uint8_t>(replied, 0x5A));
      const auto answer = read.get();
      if (replied == c.asked) {
        ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
        EXPECT_EQ(*answer, c.asked);
      } else {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().to_string(),
                  fmt::format("ResponseMessage for seq {} holds {} bytes where {} were asked for",
                              request->packet->seq(), replied, c.asked));
      }
      EXPECT_EQ(peer_.drain(), 0u) << "a refused reply is not asked for again";
    }
  }
}

TEST_F(RegisterIoTest, AReadGivesUpAfterItsAttemptsNamingThem) {
  auto io = spawn_to(peer_.address());
  const auto once = run(io.handle.read_once(registers::kMajorFpgaVersion));
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(once.error().to_string(), "no ResponseMessage for seq 1 after 1 attempt");
  EXPECT_EQ(peer_.drain(), 1u);
  const auto ten = run(io.handle.ram_read(rams::kWhiteningFilterWeights[0], 0, 16));
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error().to_string(), "no ResponseMessage for seq 2 after 10 attempts");
  EXPECT_EQ(peer_.drain(), 10u);
}

TEST_F(RegisterIoTest, OnlyAResponseMessageWithTheRequestSeqAnswersARead) {
  LogCapture log;
  auto io = spawn_to(peer_.address());
  ASSERT_FALSE(run(io.handle.read_once(registers::kMajorFpgaVersion)).has_value());  // seq 1, unanswered
  peer_.drain();

  auto read = start(io.handle.read_timed(registers::kInternalSysTime));  // seq 2
  ASSERT_TRUE(peer_.next());
  peer_.send({1, 2, 3});                         // garbage
  peer_.reply(1, {0xAA});                        // the late reply to the read abandoned above
  peer_.reply(2, {0xBB}, Opcode::WriteRequest);  // the right seq but not a reply
  peer_.reply(2, std::vector<std::uint8_t>(12, 0xCC));
  const auto answered = read.get();
  ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
  EXPECT_EQ(answered->payload, std::vector<std::uint8_t>(12, 0xCC));
  EXPECT_EQ(log.count(Level::Debug,
                      "transact: skipping unparsable packet: Packet too small: expected at least 13 bytes, got 3"),
            1u);

  auto wrong_kind = start(io.handle.read_once(registers::kMajorFpgaVersion));  // seq 3
  ASSERT_TRUE(peer_.next());
  peer_.reply(3, {0xBB}, Opcode::WriteRequest);
  const auto unanswered = wrong_kind.get();
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error().to_string(), "no ResponseMessage for seq 3 after 1 attempt");
}

// A chain of junk from the sensor's address: each datagram the actor passes
// over as unparsable brings the next, sent while the actor is still at its
// queue, so the queue never runs dry. Only a look at the deadline and at the
// requester after every datagram passed over ends a wait then; the chain
// stops at a length far past what any reply window lets through.
class JunkChain {
 public:
  explicit JunkChain(const ScriptedPeer& peer)
      : peer_(peer), capture_([this](const logging_utils::LogRecord& record) {
          if (!record.message.starts_with("transact: skipping unparsable packet")) return;
          if (sent_.fetch_add(1) < kLength) peer_.send(kJunk);
        }) {
    peer_.send(kJunk);
  }
  // True while the chain has not run to its end.
  bool still_going() const { return sent_.load() < kLength; }

 private:
  static constexpr std::uint64_t kLength = 200'000;
  inline static const std::vector<std::uint8_t> kJunk = {1, 2, 3};
  const ScriptedPeer& peer_;
  std::atomic<std::uint64_t> sent_{0};
  LogCapture capture_;
};

TEST_F(RegisterIoTest, AStreamOfJunkHoldsAReadNeitherPastItsWindowNorPastItsRequester) {
  using namespace asio::experimental::awaitable_operators;
  auto io = spawn_to(peer_.address());
  {
    auto read = start(io.handle.read_once(registers::kMajorFpgaVersion));
    ASSERT_TRUE(peer_.next());  // the peer now knows the host
    const JunkChain junk(peer_);
    const auto unanswered = read.get();
    EXPECT_TRUE(junk.still_going()) << "the read ended only once the junk did";
    ASSERT_FALSE(unanswered.has_value());
    EXPECT_EQ(unanswered.error().to_string(), "no ResponseMessage for seq 1 after 1 attempt");
  }
  {
    async::Notifier give_up(pool_.get_executor());
    auto abandoned = start_with([&]() -> asio::awaitable<bool> {
      const auto first = co_await (io.handle.read_timed(registers::kInternalSysTime) || give_up.wait());
      co_return first.index() == 1;
    });
    ASSERT_TRUE(peer_.next());
    const JunkChain junk(peer_);
    give_up.notify();
    ASSERT_TRUE(abandoned.get());
    // The actor has left the read once it takes the next request.
    EXPECT_TRUE(run(io.handle.write(registers::kMajorFpgaVersion, {1})).has_value());
    EXPECT_TRUE(junk.still_going()) << "the abandoned read ended only once the junk did";
  }
}

TEST_F(RegisterIoTest, ARequesterThatStopsWaitingAbandonsItsReadAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  auto io = spawn_to(peer_.address());
  async::Notifier give_up(pool_.get_executor());
  auto abandoned = start_with([&]() -> asio::awaitable<bool> {
    const auto first = co_await (io.handle.read_timed(registers::kInternalSysTime) || give_up.wait());
    co_return first.index() == 1;
  });
  const auto request = peer_.next();
  ASSERT_TRUE(request && request->packet);
  EXPECT_EQ(request->packet->seq(), 1);
  give_up.notify();
  ASSERT_TRUE(abandoned.get());
  peer_.drain();  // what went out while the requester was still there

  // Once the requester has gone, at most the sending already under way goes
  // out: the rest of the read's ten attempts would follow here otherwise.
  auto write = start(io.handle.write(registers::kPushDestIp, {1, 2, 3, 4}));
  int reads_after_leaving = 0;
  for (;;) {
    const auto next = peer_.next();
    ASSERT_TRUE(next && next->packet);
    if (next->packet->opcode == Opcode::WriteRequest) {
      EXPECT_EQ(next->packet->seq(), 2);
      break;
    }
    ++reads_after_leaving;
  }
  EXPECT_LE(reads_after_leaving, 1);
  EXPECT_TRUE(write.get().has_value());
}

TEST_F(RegisterIoTest, SeqCountsFromOneAndWrapsToZeroWhileRawPacketsKeepTheirOwn) {
  auto io = spawn_to(peer_.address());
  const auto written_seq = [&](std::uint8_t value) -> std::optional<std::uint16_t> {
    EXPECT_TRUE(run(io.handle.write(registers::kMajorFpgaVersion, {value})).has_value());
    const auto datagram = peer_.next();
    if (!datagram || !datagram->packet) return std::nullopt;
    return datagram->packet->seq();
  };
  EXPECT_EQ(written_seq(1), 1);
  SdlCommand command;
  ASSERT_TRUE(io.handle.send_raw(build_sdl_command_packet(command, 0x7777)).has_value());
  const auto raw = peer_.next();
  ASSERT_TRUE(raw && raw->packet);
  EXPECT_EQ(raw->packet->seq(), 0x7777);
  EXPECT_EQ(written_seq(2), 2);

  run([&]() -> asio::awaitable<void> {
    for (int i = 3; i <= 65534; ++i) co_await io.handle.write(registers::kMajorFpgaVersion, Bytes(1, 3));
  }());
  peer_.drain();  // loopback delivers (or drops) each datagram as it is sent
  EXPECT_EQ(written_seq(4), 65535);
  EXPECT_EQ(written_seq(5), 0);
  EXPECT_EQ(written_seq(6), 1);
}

TEST_F(RegisterIoTest, ABulkWriteGoesInChunksOfAtMost1459BytesEachReadBack) {
  auto io = spawn_to(peer_.address());
  const RamDescriptor& ram = rams::kWhiteningFilterWeights[2];
  std::vector<std::uint8_t> mask(4096);
  std::iota(mask.begin(), mask.end(), std::uint8_t{0});
  auto bulk = start(io.handle.ram_write_bulk(ram, mask, true));
  struct Chunk {
    std::uint16_t offset;
    std::uint16_t words;
  };
  for (const Chunk expected : {Chunk{0, 1459}, Chunk{1459, 1459}, Chunk{2918, 1178}}) {
    const auto write = peer_.next();
    ASSERT_TRUE(write && write->packet);
    EXPECT_EQ(write->packet->opcode, Opcode::WriteRequest);
    EXPECT_EQ(write->packet->target(), ram.ram_id);
    EXPECT_EQ(write->packet->address(), expected.offset);
    EXPECT_EQ(write->packet->count(), expected.words);
    const auto& data = std::get<WriteRequest>(write->packet->message).payload;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mask.begin() + expected.offset));
    EXPECT_LE(write->bytes.size(), 1472u);
    const auto read = peer_.next();
    ASSERT_TRUE(read && read->packet);
    EXPECT_EQ(read->packet->opcode, Opcode::ReadRequest);
    EXPECT_EQ(read->packet->address(), expected.offset);
    EXPECT_EQ(read->packet->count(), expected.words);
    peer_.reply(read->packet->seq(), data);
  }
  const auto done = bulk.get();
  EXPECT_TRUE(done.has_value()) << done.error().to_string();
}

TEST_F(RegisterIoTest, ABulkWriteChecksItsDataFirstAndStopsAtTheFirstFailure) {
  auto io = spawn_to(peer_.address());
  const std::vector<std::uint8_t> three(3, 1);
  const std::vector<std::uint8_t> too_many_words(65535 + 1459, 1);
  struct Case {
    const char* name;
    RamDescriptor ram;
    const std::vector<std::uint8_t>* words;
    const char* error;
    std::size_t packets_sent;
  } cases[] = {
      {"odd bytes for 16-bit words", test_ram(16), &three,
       "ram_write_bulk: words length 3 is not a multiple of RAM test_ram word size 2", 0},
      {"zero-width words", test_ram(0), &three, "ram_write_bulk: RAM test_ram has zero-width words", 0},
      {"an offset past u16", test_ram(8), &too_many_words,
       "ram_write_bulk: word offset 65655 overflows u16 (RAM test_ram)", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(io.handle.ram_write_bulk(c.ram, *c.words, false));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(peer_.drain(), c.packets_sent);
  }
}

TEST_F(RegisterIoTest, ReadBackMatchingIgnoresOnlyTheBitsPastTheWordWidthAndNeedsWholeWords) {
  struct Case {
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> read_back;
    std::uint16_t width_bits;
    std::size_t word_bytes;
    bool matches;
  } cases[] = {
      {{0xFF, 0x0F}, {0xFF, 0xFF}, 12, 2, true},
      {{0xFF, 0x0F}, {0xFF, 0x0E}, 12, 2, false},
      {{0xFE, 0x0F}, {0xFF, 0x0F}, 12, 2, false},  // only the last byte is masked
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 16, 2, true},
      {{1, 2, 3, 4}, {1, 2, 3, 5}, 16, 2, false},
      {{1, 2}, {1, 2, 3}, 8, 1, false},
      {{}, {}, 8, 1, true},
      // A short read-back, and a partial word at the end, match nothing.
      {{1, 2, 3, 4}, {1, 2}, 16, 2, false},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 9}, 16, 2, false},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 16, 2, false},
      {{1}, {2}, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_back_matches(c.written, c.read_back, c.width_bits, c.word_bytes), c.matches)
        << c.written.size() << " bytes, width " << c.width_bits;
  }
}

TEST_F(RegisterIoTest, SendRawNeverWaitsAndAFullQueueRefusesAtOnceAndLosesNothingAccepted) {
  LogCapture log;
  asio::io_context idle;  // the actor does not run until the queue is full
  auto io = spawn_on(idle.get_executor(), "127.0.0.1:0", peer_.address());
  SdlCommand command;
  for (std::uint16_t seq = 0; seq < kRequestQueueCapacity; ++seq) {
    ASSERT_TRUE(io.handle.send_raw(build_sdl_command_packet(command, seq)).has_value()) << seq;
  }
  const auto refused = io.handle.send_raw(build_sdl_command_packet(command, 999));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "register-io request queue full");
  EXPECT_EQ(log.count(Level::Warn, "register-io: request queue full, dropping raw send (SDL will retry)"), 1u);
  const auto records = log.records();
  const auto dropped = std::ranges::find_if(records, [](const auto& record) {
    return record.message == "register-io: request queue full, dropping raw send (SDL will retry)";
  });
  ASSERT_NE(dropped, records.end());
  EXPECT_EQ(dropped->target, "stelor_register_io");

  std::thread actor([&] { idle.run(); });
  for (std::uint16_t seq = 0; seq < kRequestQueueCapacity; ++seq) {
    const auto sent = peer_.next();
    ASSERT_TRUE(sent && sent->packet);
    EXPECT_EQ(sent->packet->seq(), seq);
  }
  { auto gone = std::move(io.handle); }
  actor.join();  // the actor ends once every handle is gone
  EXPECT_EQ(log.count(Level::Debug, "register-io actor stopped: all handles dropped"), 1u);
  EXPECT_EQ(peer_.drain(), 0u);
}

TEST_F(RegisterIoTest, WithoutASocketTheActorIsDisabledAndEveryRequestFails) {
  LogCapture log;
  auto io = spawn_on(pool_.get_executor(), "127.0.0.1:0", "no port");
  io.task.join();
  EXPECT_EQ(log.count(Level::Error,
                      "register-IO actor disabled: cannot open socket 127.0.0.1:0 -> no port: invalid socket address"),
            1u);
  const auto read = run(io.handle.read_once(registers::kMajorFpgaVersion));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().to_string(), "register-io actor is not running");
  const auto raw = io.handle.send_raw({1, 2, 3});
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().to_string(), "register-io actor is not running");
}

TEST_F(RegisterIoTest, OutOfDescriptorsNoRequestEndsTheProcess) {
  if (!test_support::kMayRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer's checks need descriptors of their own";
  const auto outcome = test_support::run_in_child([] {
    asio::io_context context;
    auto running = spawn_on(context.get_executor(), "127.0.0.1:0", "127.0.0.1:9");
    context.poll();  // the actor opens its socket
    test_support::limit_open_files_to_those_open();
    // Answered on this thread: the pool behind futures may be the parent's, whose threads the child lacks.
    std::optional<Result<Bytes>> answered;
    asio::co_spawn(context, running.handle.read_once(registers::kMajorFpgaVersion),
                   [&](std::exception_ptr, Result<Bytes> answer) { answered = std::move(answer); });
    for (int turn = 0; turn < 100 && !answered; ++turn) context.run_one_for(100ms);
    // No queue for a new actor either: a handle that refuses every request, and no task.
    auto disabled = spawn_on(context.get_executor(), "127.0.0.1:0", "127.0.0.1:9");
    const auto raw = disabled.handle.send_raw({1, 2, 3});
    return std::vector<std::int64_t>{
        answered && !*answered &&
            answered->error().to_string() ==
                "register-io: cannot wait for an answer: cannot create an eventfd: Too many open files",
        !raw && raw.error().to_string() == "register-io actor is not running", !disabled.task.holds_task()};
  });
  ASSERT_TRUE(outcome.exited_cleanly()) << "wait status " << outcome.wait_status;
  EXPECT_EQ(outcome.reports, (std::vector<std::int64_t>{1, 1, 1}));
}

TEST_F(RegisterIoTest, AbortingTheActorAnswersEveryRequestItHeld) {
  auto io = spawn_to(peer_.address());
  auto read = start(io.handle.read_timed(registers::kInternalSysTime));
  ASSERT_TRUE(peer_.next());  // the actor is in the read
  std::vector<std::future<Result<void>>> queued;
  for (int i = 0; i < 20; ++i) queued.push_back(start(io.handle.write(registers::kMajorFpgaVersion, {1})));
  io.task.abort();
  const auto held = read.get();
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().to_string(), "register-io actor is not running");
  for (auto& write : queued) {
    // Taken before the abort, or refused by the closed queue: either way, an answer.
    const auto answer = write.get();
    if (!answer) {
      EXPECT_EQ(answer.error().to_string(), "register-io actor is not running");
    }
  }
}

TEST_F(RegisterIoTest, TheSoftwareSensorsLostAndDelayedRepliesAreRetried) {
  // Each case has a sensor and an actor of its own, its fault set before any
  // request: no reply to an earlier request can take the fault meant for it.
  {
    auto sim = start_sim();
    auto io = spawn_to(sim->control_address());
    sim->lose_next_replies(2);
    const auto third = run(io.handle.read_timed(registers::kInternalSysTime));
    ASSERT_TRUE(third.has_value()) << third.error().to_string();
    EXPECT_EQ(third->payload.size(), 12u);
    EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RepliesLost), 2u);
    EXPECT_GE(sim->counter(stelor_sim::SimCounter::RegisterReads), 3u);  // one more on a slow machine
  }
  {
    auto sim = start_sim();
    auto io = spawn_to(sim->control_address());
    sim->lose_next_replies(1);
    const auto once = run(io.handle.read_once(registers::kMajorFpgaVersion));
    ASSERT_FALSE(once.has_value());
    EXPECT_EQ(once.error().to_string(), "no ResponseMessage for seq 1 after 1 attempt");
    EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RepliesLost), 1u);
  }
  {
    auto sim = start_sim();
    auto io = spawn_to(sim->control_address());
    // Whether the late reply or the one to a sending after it comes first,
    // the read takes the first, and the next read takes only its own.
    sim->delay_next_replies(1, 80ms);
    const auto late = run(io.handle.ram_read(rams::kWhiteningFilterWeights[1], 0, 16));
    ASSERT_TRUE(late.has_value()) << late.error().to_string();
    EXPECT_EQ(*late, std::vector<std::uint8_t>(16, 100));
    EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RepliesDelayed), 1u);
    const auto after = run(io.handle.read_timed(registers::kInternalSysTime));
    ASSERT_TRUE(after.has_value()) << after.error().to_string();
    EXPECT_EQ(after->payload.size(), 12u);
  }
}

TEST_F(RegisterIoTest, AWholeMaskWrittenInBulkLandsInTheSoftwareSensorsRam) {
  auto sim = start_sim();
  auto io = spawn_to(sim->control_address());
  std::vector<std::uint8_t> mask(4096);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 7);
  const auto written = run(io.handle.ram_write_bulk(rams::kWhiteningFilterWeights[5], mask, true));
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(sim->whitening(5), mask);
  EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RamWrites), 3u);
  EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RamReads), 3u);

  // One word past the end of the RAM does not land.
  mask.push_back(9);
  const auto past_end = run(io.handle.ram_write_bulk(rams::kWhiteningFilterWeights[5], mask, true));
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().to_string(),
            "ram_write_bulk: read-back mismatch on RAM whitening_filter_weights_5 at word offset 2918 (1179 words): "
            "the write did not land as sent");

  LogCapture log;
  RamDescriptor write_only = rams::kWhiteningFilterWeights[5];
  write_only.host_readable = false;
  const std::uint64_t reads_before = sim->counter(stelor_sim::SimCounter::RamReads);
  EXPECT_TRUE(run(io.handle.ram_write_bulk(write_only, mask, true)).has_value());
  EXPECT_EQ(sim->counter(stelor_sim::SimCounter::RamReads), reads_before);
  const auto records = log.records();
  const auto skipped = std::ranges::find_if(records, [](const auto& record) {
    return record.message ==
           "ram_write_bulk: read-back verify requested but RAM whitening_filter_weights_5 is not host-readable; "
           "skipping verification";
  });
  ASSERT_NE(skipped, records.end());
  EXPECT_EQ(skipped->target, "stelor_register_io");
  EXPECT_EQ(skipped->level, Level::Debug);
}

TEST_F(RegisterIoTest, ManyRequestersAtOnceAreEachAnsweredOnceTheQueueHasRoom) {
  auto sim = start_sim();
  auto io = spawn_to(sim->control_address());
  constexpr int kWriters = 600;  // more than the queue holds
  std::vector<std::future<Result<void>>> writes;
  for (int i = 0; i < kWriters; ++i) {
    writes.push_back(start(io.handle.write(registers::kPushDestIp, {0, 0, 0, 0})));
  }
  auto reads = start_with([&]() -> asio::awaitable<int> {
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += (co_await io.handle.read_timed(registers::kMajorFpgaVersion)).has_value();
    co_return answered;
  });
  for (auto& write : writes) EXPECT_TRUE(write.get().has_value());
  EXPECT_EQ(reads.get(), 20);
  ASSERT_TRUE(run(io.handle.read_timed(registers::kInternalSysTime)).has_value());  // behind every write
  // Every write was sent: it landed, unless the sensor's socket had no room
  // for it (writes are not answered, so nothing sends them again).
  const std::uint64_t landed = sim->counter(stelor_sim::SimCounter::RegisterWrites);
  const auto dropped_at_sensor = test_support::loopback_port_drops(sim->control_port());
  ASSERT_TRUE(dropped_at_sensor.has_value());
  EXPECT_LE(landed, static_cast<std::uint64_t>(kWriters));
  EXPECT_LE(kWriters - landed, *dropped_at_sensor);
}

// A sensor's control port on the loopback address of `family`: the socket and its "ip:port".
std::pair<udp_base::FileDescriptor, std::string> loopback_port(int family) {
  udp_base::FileDescriptor socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  socklen_t length = udp_base::address_length(address);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length), 0);
  EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  return {std::move(socket), udp_base::address_text(address)};
}

TEST_F(RegisterIoTest, TheActorBindsInTheIpVersionOfItsSensor) {
  const struct Case {
    const char* bind;  // none: spawn()'s own
    int sensor_family;
  } cases[] = {{nullptr, AF_INET6}, {nullptr, AF_INET}, {"[::]:0", AF_INET}, {"0.0.0.0:0", AF_INET6}};
  for (const Case& c : cases) {
    const auto [sensor, address] = loopback_port(c.sensor_family);
    SCOPED_TRACE(address);
    auto io =
        c.bind == nullptr ? spawn(pool_.get_executor(), address) : spawn_on(pool_.get_executor(), c.bind, address);
    const auto written = run(io.handle.write(registers::kMajorFpgaVersion, {7}));
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    pollfd readable{sensor.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 2000), 1);
    std::vector<std::uint8_t> datagram(2048);
    const ssize_t length = ::recv(sensor.get(), datagram.data(), datagram.size(), 0);
    ASSERT_GT(length, 0);
    datagram.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(datagram, *build_register_write(registers::kMajorFpgaVersion, Bytes{7}, 1));
  }
}

}  // namespace
}  // namespace quelto::stelor_register_io
