// The stream receiver at and above the sensor's line rate. A child process
// pushes 160-byte peaks packets over loopback; this process receives them
// (a) with a bare recvmmsg loop and (b) with a started StelorReceiver whose
// batches a consumer task drains. Reports datagrams lost at line rate, the
// highest paced rate without loss, the unpaced throughput, and the CPU per
// datagram of both receivers.
//
// Usage: bench_receiver_line_rate [seconds at line rate, default 20]

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bare_receiver.h"
#include "cpu_time.h"
#include "stelor_interface_contract/stelor_udp_packet.h"
#include "stelor_receiver/stelor_receiver.h"
#include "udp_base/udp_receiver.h"

namespace {

using namespace quelto;
constexpr double kLineRate = 61'000.0;

std::vector<std::uint8_t> peaks_packet() {
  stelor_interface_contract::PeaksMessage peaks;
  for (std::size_t channel = 0; channel < stelor_interface_contract::kChannelCount; ++channel) {
    peaks.set_peak(channel, {100, static_cast<std::uint16_t>(300 + channel), 1000, 4000, 1200});
  }
  return stelor_interface_contract::to_bytes({peaks, stelor_interface_contract::Opcode::PeaksMessage, {}, 0});
}

// Forks a sender that pushes `count` packets to `port` at `rate` per second
// (0: as fast as it can) in bursts of up to 64 with sendmmsg. Returns its pid.
pid_t start_sender(std::uint16_t port, double rate, std::uint64_t count) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr std::size_t kBurst = 256;
  std::vector<std::vector<std::uint8_t>> packets(kBurst, peaks_packet());
  std::vector<iovec> vectors(kBurst);
  std::vector<mmsghdr> headers(kBurst);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::uint64_t sent = 0;
  std::uint16_t seq = 0;
  // Paced: one burst per millisecond on absolute deadlines, so a late wake-up
  // is not followed by a catch-up burst larger than the sensor's.
  const std::size_t per_tick = rate > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(rate / 1000.0)) : kBurst;
  double owed = 0;
  while (sent < count) {
    std::size_t burst = std::min<std::uint64_t>(kBurst, count - sent);
    if (rate > 0) {
      next.tv_nsec += 1'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      owed += rate / 1000.0 - static_cast<double>(per_tick);
      std::size_t extra = owed >= 1.0 ? static_cast<std::size_t>(owed) : 0;
      owed -= static_cast<double>(extra);
      burst = std::min<std::uint64_t>(per_tick + extra, count - sent);
    }
    for (std::size_t i = 0; i < burst; ++i) {
      stelor_interface_contract::store_le(packets[i].data() + 1, seq++);
      vectors[i] = {packets[i].data(), packets[i].size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &target;
      headers[i].msg_hdr.msg_namelen = sizeof target;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < burst) {
      const int now_sent = sendmmsg(fd, headers.data() + done, static_cast<unsigned>(burst - done), 0);
      if (now_sent > 0) done += static_cast<std::size_t>(now_sent);
    }
    sent += done;
  }
  _exit(0);
}

struct Measurement {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// (a) The bare baseline: poll for readiness, then drain with recvmmsg.
Measurement bare_recvmmsg(double rate, std::uint64_t count) {
  bench::BareReceiver bare = bench::BareReceiver::loopback();
  Measurement measured{count, 0, 0, 0};
  const double cpu_before = bench::process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  const pid_t sender = start_sender(bare.port(), rate, count);
  while (measured.received < count) {
    if (!bare.wait_readable(500)) break;  // the stream is over
    measured.received += bare.drain();
  }
  int status = 0;
  waitpid(sender, &status, 0);
  measured.cpu_seconds = bench::process_cpu_seconds() - cpu_before;
  measured.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return measured;
}

// (b) The library's receiver with a consumer draining its channel.
Measurement library_receiver(double rate, std::uint64_t count, std::uint64_t& lost) {
  asio::thread_pool pool(2);
  stelor_receiver::ReceiverConfig config;
  config.multicast = udp_base::MulticastReceiverConfig::with_interface("127.0.0.1:0", "239.255.48.84", "127.0.0.1");
  auto [sender_end, batches] =
      async::make_bounded_channel<stelor_receiver::ReceiverBatch>(pool.get_executor(), config.channel_capacity);
  std::atomic<std::uint64_t> consumed = 0;
  asio::co_spawn(
      pool,
      [&, batches = std::move(batches)]() mutable -> asio::awaitable<void> {
        while (auto batch = co_await batches.receive()) consumed += batch->size();
      },
      asio::detached);
  auto receiver = stelor_receiver::StelorReceiver::start_receiver_task(*stelor_receiver::StelorReceiver::create(config),
                                                                       pool.get_executor(), std::move(sender_end));
  const std::uint16_t port = (*receiver)->local_port();

  Measurement measured{count, 0, 0, 0};
  const double cpu_before = bench::process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  const pid_t sender = start_sender(port, rate, count);
  int status = 0;
  waitpid(sender, &status, 0);
  std::uint64_t last = 0;
  for (;;) {  // until nothing more arrives
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (consumed.load() == last) break;
    last = consumed.load();
  }
  measured.cpu_seconds = bench::process_cpu_seconds() - cpu_before;
  measured.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  measured.received = consumed.load();
  const auto report = (*receiver)->generate_drops_report();
  // The first datagram only primes sequence tracking; a partial batch at the
  // end waits for more and is not lost.
  const std::uint64_t arrived = report.peaks_received + 1;
  lost = report.peaks_dropped + report.backpressure_drops + (count - arrived - report.peaks_dropped);
  std::printf("    (receiver: %llu UDP gaps, %llu backpressure drops, %llu never arrived, %llu in the open batch)\n",
              static_cast<unsigned long long>(report.peaks_dropped),
              static_cast<unsigned long long>(report.backpressure_drops),
              static_cast<unsigned long long>(count - arrived - report.peaks_dropped),
              static_cast<unsigned long long>(arrived - report.backpressure_drops - measured.received));
  receiver->reset();
  return measured;
}

void print(const char* name, const Measurement& m) {
  std::printf("  %-34s sent %9llu  delivered %9llu  CPU %.3f s  %.0f ns/datagram\n", name,
              static_cast<unsigned long long>(m.sent), static_cast<unsigned long long>(m.received), m.cpu_seconds,
              m.cpu_seconds / static_cast<double>(std::max<std::uint64_t>(m.received, 1)) * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const auto line_count = static_cast<std::uint64_t>(kLineRate * seconds);

  std::printf("Line rate (%.0f datagrams/s) for %.0f s:\n", kLineRate, seconds);
  const Measurement bare = bare_recvmmsg(kLineRate, line_count);
  print("bare recvmmsg loop", bare);
  std::uint64_t lost = 0;
  const Measurement receiver = library_receiver(kLineRate, line_count, lost);
  print("StelorReceiver + consumer", receiver);
  const double ratio = (receiver.cpu_seconds / static_cast<double>(std::max<std::uint64_t>(receiver.received, 1))) /
                       (bare.cpu_seconds / static_cast<double>(std::max<std::uint64_t>(bare.received, 1)));
  std::printf("  CPU per datagram, receiver / bare loop: %.2fx (budget 2x); lost at line rate: %llu (budget 0)\n",
              ratio, static_cast<unsigned long long>(lost));

  std::printf("Paced rates, 3 s each:\n");
  double best = 0;
  for (const double multiple : {1.5, 2.0, 4.0, 8.0, 16.0, 32.0}) {
    const double rate = kLineRate * multiple;
    std::uint64_t lost_here = 0;
    const Measurement m = library_receiver(rate, static_cast<std::uint64_t>(rate * 3), lost_here);
    char name[64];
    std::snprintf(name, sizeof name, "%.0fx line rate (%.0f/s)", multiple, rate);
    print(name, m);
    std::printf("    lost: %llu\n", static_cast<unsigned long long>(lost_here));
    if (lost_here != 0) break;
    best = rate;
  }
  std::printf("  highest paced rate without loss: %.0f datagrams/s (%.0fx line rate)\n", best, best / kLineRate);

  std::printf("Unpaced sender:\n");
  std::uint64_t lost_unpaced = 0;
  const Measurement flood = library_receiver(0, 2'000'000, lost_unpaced);
  print("as fast as the sender can", flood);
  std::printf("    lost: %llu\n", static_cast<unsigned long long>(lost_unpaced));
  std::printf("  throughput %.0f datagrams/s\n", static_cast<double>(flood.received) / flood.wall_seconds);
  return 0;
}
