// Several sensors into one process, as on a vehicle. In a private network
// namespace (loopback only) SENSORS software sensors, each in a process of
// its own with its own control and stream port, push their streams to this
// process, which runs one client per sensor and takes every client's frames
// from its main thread. --rate slows every sensor to a fraction of the line
// rate where two cores cannot carry the sensors as well as the clients;
// figures per datagram hold at any rate and are scaled back to line rate.
// Over the window it reports the clients' drops, CPU per datagram and per
// sensor at line rate, resident memory per client, and the time from a
// frame's last ramp to the application having it.
//
// Usage: bench_multi_sensor SENSORS [SECONDS, default 30] [--rate R, default 1]
// Needs a private network namespace (root or CAP_SYS_ADMIN).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_sensor.h"
#include "cpu_time.h"
#include "logging_utils/log_init.h"
#include "stelor_client/stelor_client_handle.h"
#include "support/network_namespace.h"
#include "thread_usage.h"
#include "udp_socket_drops.h"

namespace {

using namespace quelto;
using bench::ForkedProcess;

// Alone in a private namespace, fixed ports are certainly free: sensor i
// listens on kFirstControlPort + i and pushes to kFirstStreamPort + i.
constexpr std::uint16_t kFirstControlPort = 1234;
constexpr std::uint16_t kFirstStreamPort = 5678;
constexpr std::size_t kMostSensors = 16;
// Sleep between polls when no client had a frame, both in warm-up and in the measured window.
constexpr auto kFramePoll = std::chrono::microseconds(500);

struct Options {
  std::size_t sensors = 0;
  double seconds = 30.0;
  double rate = 1.0;
};

// Takes one or two positional arguments (SENSORS, then SECONDS) plus --rate R anywhere; any other
// dash argument, or --rate with nothing after it, rejects the line. Non-numbers parse to 0 and
// fail the range checks, e.g. `3 abc` gives seconds 0 and nullopt.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--rate" && i + 1 < argc) {
      options.rate = std::atof(argv[++i]);
    } else if (!argument.starts_with("-")) {
      positional.push_back(argument);
    } else {
      return std::nullopt;
    }
  }
  if (positional.empty() || positional.size() > 2) return std::nullopt;
  options.sensors = std::strtoull(positional[0].data(), nullptr, 10);
  if (positional.size() == 2) options.seconds = std::atof(positional[1].data());
  // The negated comparisons also reject NaN; rate must lie in (0, 1].
  if (options.sensors < 1 || options.sensors > kMostSensors || !(options.seconds > 0) || !(options.rate > 0) ||
      options.rate > 1) {
    return std::nullopt;
  }
  return options;
}

std::string control_address(std::size_t sensor) {
  return "127.0.0.1:" + std::to_string(kFirstControlPort + sensor);
}
std::uint16_t stream_port(std::size_t sensor) { return static_cast<std::uint16_t>(kFirstStreamPort + sensor); }

stelor_client::StelorConfig client_config(std::size_t sensor) {
  stelor_client::StelorConfig config;
  config.receiver.multicast = udp_base::MulticastReceiverConfig::with_interface(
      "127.0.0.1:" + std::to_string(stream_port(sensor)), "239.255.48.84", "127.0.0.1");
  config.sdl.target_addr = control_address(sensor);
  config.stream_transport = stelor_client::StreamTransport::Unicast;
  return config;
}

// Cumulative readings at one instant; the CPU and drop figures run() prints are differences
// between a snapshot before the window and one after it.
struct Snapshot {
  std::chrono::steady_clock::time_point at;
  double process_cpu = 0;
  double application_cpu = 0;
  double machine_busy = 0;
  std::vector<double> sensor_cpu;
  std::map<pid_t, bench::ThreadUsage> threads;
  std::uint64_t datagrams = 0;
  std::uint64_t gaps = 0;
  std::uint64_t refused = 0;
  std::uint64_t kernel_drops = 0;

  static Snapshot take(const std::vector<std::unique_ptr<stelor_client::StelorClientHandle>>& clients,
                       const std::vector<ForkedProcess>& sensors) {
    Snapshot now;
    now.at = std::chrono::steady_clock::now();
    now.process_cpu = bench::process_cpu_seconds();
    // The calling thread's CPU, here the main thread that drains frames; run() subtracts it from
    // process CPU to isolate the clients.
    now.application_cpu = bench::thread_cpu_seconds();
    now.machine_busy = bench::machine_busy_seconds();
    now.threads = bench::library_thread_usage();
    for (const auto& sensor : sensors) now.sensor_cpu.push_back(bench::process_cpu_seconds(sensor.pid()));
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // A client without a drops report counts as all zeros.
      const auto report = clients[i]->client().receiver_drops_report().value_or(
          stelor_receiver::StelorReceiverDropsReport{});
      now.datagrams += report.peaks_received + report.heartbeats_received;
      now.gaps += report.peaks_dropped + report.heartbeats_dropped;
      now.refused += report.backpressure_drops;
      // Client i's socket is found by this process's pid and stream port i, so clients and ports
      // must stay in the same order.
      now.kernel_drops += bench::udp_socket_drops(::getpid(), stream_port(i)).value_or(0);
    }
    return now;
  }
};

unsigned long long count(std::uint64_t value) { return static_cast<unsigned long long>(value); }

int give_up(const std::string& what) {
  std::fprintf(stderr, "bench_multi_sensor: %s\n", what.c_str());
  return 1;
}

int run(const Options& options) {
  std::vector<ForkedProcess> sensors;
  // Every sensor is forked and ready before logging is set up or any client is created, as
  // ForkedProcess must start before the parent starts threads.
  for (std::size_t i = 0; i < options.sensors; ++i) {
    const bench::BenchSensor sensor{control_address(i), stream_port(i), 10.0f, options.rate};
    // The lambda captures `sensor` by reference; it runs in the child forked by start(), which has
    // its own copy of this iteration's stack.
    sensors.push_back(ForkedProcess::start([&](const bench::ParentLink& link) { bench::run_sensor(link, sensor); }));
    // A ready sensor reports the single number 1; on anything else the return destroys `sensors`,
    // whose destructors kill and reap the children already started.
    if (sensors.back().receive(1) != std::vector<std::int64_t>{1}) return give_up("a sensor did not start");
  }

  ::setenv(std::string(logging_utils::kLogFilterVariable).c_str(), "warn", 0);
  (void)logging_utils::quelto_log_init();
  // Resident memory before any client exists; both per-client memory figures are measured from
  // here.
  const std::uint64_t rss_without_clients = bench::status_kilobytes("VmRSS:");
  std::vector<std::unique_ptr<stelor_client::StelorClientHandle>> clients;
  for (std::size_t i = 0; i < options.sensors; ++i) {
    auto created = stelor_client::StelorClientHandle::create(client_config(i));
    if (!created) return give_up(created.error().to_string());
    if (auto started = (*created)->start(); !started) return give_up(started.error().to_string());
    clients.push_back(std::move(*created));
  }

  // Two frames from every client first: the stream reaches a client once it
  // has told its sensor where to push.
  const auto warm_up_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<int> warm(options.sensors, 0);
  while (std::ranges::any_of(warm, [](int frames) { return frames < 2; })) {
    // Gives up when any client still has fewer than two frames after 20 s.
    if (std::chrono::steady_clock::now() > warm_up_end) return give_up("not every sensor sent frames within 20 s");
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (clients[i]->try_receive_frame()) ++warm[i];
    }
    std::this_thread::sleep_for(kFramePoll);
  }
  // Taken after warm-up, so the "after start" figure covers clients that are already receiving.
  const std::uint64_t rss_with_clients = bench::status_kilobytes("VmRSS:");

  // Ramp rate at the configured fraction of the line rate, from which the age of a frame's last
  // ramp is computed.
  const double ramps_per_second = bench::kLineRateRampsPerSecond * options.rate;
  std::vector<double> latencies;
  std::uint64_t missing_ramps = 0;
  const Snapshot before = Snapshot::take(clients, sensors);
  // The window ends SECONDS after the first snapshot, converted from double seconds to the clock's
  // duration.
  const auto end = before.at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options.seconds));
  while (std::chrono::steady_clock::now() < end) {
    bool any = false;
    for (auto& client : clients) {
      // Drains each client completely before moving on; the thread sleeps only when a whole pass
      // found nothing.
      while (auto frame = client->try_receive_frame()) {
        latencies.push_back(bench::seconds_since_last_ramp(**frame, ramps_per_second));
        missing_ramps += (*frame)->meta().host_state.dropped_ramps();
        any = true;
      }
    }
    if (!any) std::this_thread::sleep_for(kFramePoll);
  }
  // The closing snapshot and resident memory are taken while every client still runs; clients are
  // destroyed before the sensors are told the window ended.
  const Snapshot after = Snapshot::take(clients, sensors);
  const std::uint64_t rss_end = bench::status_kilobytes("VmRSS:");
  clients.clear();
  for (auto& sensor : sensors) sensor.send(bench::kEndWindow);

  const double window = std::chrono::duration<double>(after.at - before.at).count();
  const std::uint64_t datagrams = after.datagrams - before.datagrams;
  // Multiplier from CPU seconds to nanoseconds per datagram, with at least one datagram to avoid
  // dividing by zero: 0.5 CPU seconds over 1,000,000 datagrams gives 0.5 x 1000 = 500 ns.
  const double per_datagram = 1e9 / static_cast<double>(std::max<std::uint64_t>(datagrams, 1));
  const double application_cpu = after.application_cpu - before.application_cpu;
  // Process CPU minus the main thread's is what the clients' own threads used.
  const double client_cpu = after.process_cpu - before.process_cpu - application_cpu;
  const double client_ns = client_cpu * per_datagram;
  // Also divides the line rate below: 600,000 datagrams in 30 s from 2 sensors at rate 0.5 give
  // 600,000 / 30 / 2 / 0.5 = 20,000 per sensor per second.
  const double n = static_cast<double>(options.sensors);
  // A sensor's datagrams per second had it run at the line rate.
  const double line_rate = static_cast<double>(datagrams) / window / n / options.rate;
  // Sum of each sensor process's CPU over the window, for the sensors figure below.
  double sensor_cpu = 0;
  for (std::size_t i = 0; i < sensors.size(); ++i) sensor_cpu += after.sensor_cpu[i] - before.sensor_cpu[i];

  std::printf("%zu sensors into one process for %.0f s at %.2f of the line rate, one client each:\n",
              options.sensors, window, options.rate);
  std::printf("  stream: %llu datagrams (%.0f/s per sensor, %.0f/s at the line rate); %zu frames\n", count(datagrams),
              static_cast<double>(datagrams) / window / n, line_rate, latencies.size());
  std::printf("  drops: %llu (budget 0): %llu missing from the streams, %llu refused by full channels, kernel "
              "socket buffer overflows %llu; ramps missing in frames %llu\n",
              count(after.gaps - before.gaps + after.refused - before.refused), count(after.gaps - before.gaps),
              count(after.refused - before.refused), count(after.kernel_drops - before.kernel_drops),
              count(missing_ramps));
  // Nanoseconds per datagram times datagrams per second is nanoseconds per second; 1e-7 turns that
  // into percent of a core: 500 ns x 20,000/s x 1e-7 = 1.0%.
  std::printf("  client CPU: %.0f ns per datagram; per sensor at the line rate %.1f%% of a core; the application's "
              "thread %.0f ns more\n",
              client_ns, client_ns * line_rate * 1e-7, application_cpu * per_datagram);
  // Each thread group's count times per_datagram times 1e-6 gives a rate per 1000 datagrams: 50
  // waits over 100,000 datagrams give 50 x 10,000 x 1e-6 = 0.5.
  for (const auto& [name, used] : bench::usage_between(before.threads, after.threads)) {
    std::printf("    threads %-15s %4.0f ns per datagram; per 1000 datagrams %.1f waits, %.1f preemptions\n",
                name.c_str(), used.cpu_seconds * per_datagram, static_cast<double>(used.waits) * per_datagram * 1e-6,
                static_cast<double>(used.preemptions) * per_datagram * 1e-6);
  }
  // VmRSS deltas are in KiB; dividing by 1024 and the sensor count gives MiB per client.
  std::printf("  resident memory per client: %.1f MiB after start, %.1f MiB at the end\n",
              static_cast<double>(rss_with_clients - rss_without_clients) / 1024.0 / n,
              static_cast<double>(rss_end - rss_without_clients) / 1024.0 / n);
  // Latencies are held in seconds and shown in milliseconds; percentile 1.0 is the maximum.
  std::printf("  last ramp -> try_receive_frame: p50 %.2f ms, p99 %.2f ms, max %.2f ms (budget p99 < 20 ms)\n",
              bench::percentile(latencies, 0.50) * 1e3, bench::percentile(latencies, 0.99) * 1e3,
              bench::percentile(latencies, 1.0) * 1e3);
  const double machine = after.machine_busy - before.machine_busy;
  // Each CPU figure over the window times 100 is percent of one core; the whole-machine figure is
  // read against two cores, 200.
  std::printf("  CPU in %% of one core: clients %.0f (+ application %.0f), sensors %.0f, the whole machine %.0f of "
              "200\n",
              100.0 * client_cpu / window, 100.0 * application_cpu / window, 100.0 * sensor_cpu / window,
              100.0 * machine / window);
  // After kEndWindow each sensor sends two numbers, the second being ramp slots it held back; a
  // sensor that ended early yields fewer and is skipped.
  std::uint64_t held_back = 0;
  for (auto& sensor : sensors) {
    const auto sent = sensor.receive(2);
    if (sent.size() == 2) held_back += static_cast<std::uint64_t>(sent[1]);
  }
  std::printf("  sensors: %llu ramp slots held back for falling behind\n", count(held_back));
  // Exit status is 1 when the window saw no datagrams, even though the report was printed.
  return datagrams > 0 ? 0 : give_up("no datagrams reached the clients");
}

}  // namespace

// Exits 2 for bad arguments, 1 when the private network namespace cannot be entered, otherwise
// with run()'s status.
int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: bench_multi_sensor SENSORS(1-16) [SECONDS, default 30] [--rate R in (0, 1]]\n");
    return 2;
  }
  if (const auto why = enter_private_network()) {
    std::fprintf(stderr, "bench_multi_sensor: %s\n", why->c_str());
    return 1;
  }
  return run(*options);
}
