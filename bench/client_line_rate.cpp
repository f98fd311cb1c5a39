// The client at the sensor's line rate, end to end. In a private network
// namespace (loopback only) a software sensor pushes its stream at line rate
// to a multicast group that two receivers share: the client (a primary
// StelorClientHandle, frames taken with try_receive_frame by this process's
// main thread) and a bare recvmmsg loop in a process of its own, so both see
// the same datagrams in the same run. Over the measured window it reports
// the client's losses (sequence gaps, with the kernel's count of datagrams
// its socket buffer dropped, and batches discarded because the pipeline's
// channel was full), the CPU per datagram of both receivers (the client's
// threads, without the main thread's), the client's resident memory, and
// the time from a frame's last ramp (the sensor's timestamp, on the host's
// clock) to try_receive_frame returning the frame, and what every process
// on the machine used. With --busy-core another process spins on one core
// throughout.
//
// Usage: bench_client_line_rate [SECONDS, default 60] [--busy-core]
//                               [--channel-capacity N] [--fps F]
// Needs a private network namespace (root or CAP_SYS_ADMIN).

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bare_receiver.h"
#include "bench_sensor.h"
#include "cpu_time.h"
#include "forked_process.h"
#include "logging_utils/log_init.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/network_namespace.h"
#include "thread_usage.h"
#include "udp_socket_drops.h"

namespace {

using namespace quelto;
using bench::ForkedProcess;
using bench::kBeginWindow;
using bench::kEndWindow;
using bench::ParentLink;

// Alone in a private namespace, fixed ports are certainly free.
constexpr std::string_view kControlAddress = "127.0.0.1:1234";
constexpr std::uint16_t kStreamPort = 5678;
constexpr std::string_view kGroup = "239.255.48.84";
// How often the application looks for a frame.
constexpr auto kFramePoll = std::chrono::microseconds(500);

struct Options {
  double seconds = 60.0;
  bool busy_core = false;
  std::uint64_t channel_capacity = stelor_receiver::ReceiverConfig{}.channel_capacity;
  float fps = 10.0f;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--busy-core") {
      options.busy_core = true;
    } else if (argument == "--channel-capacity" && has_value) {
      options.channel_capacity = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--fps" && has_value) {
      options.fps = std::strtof(argv[++i], nullptr);
    } else if (!argument.starts_with("-")) {
      options.seconds = std::atof(argv[i]);
    } else {
      return std::nullopt;
    }
  }
  if (!(options.seconds > 0)) return std::nullopt;
  return options;
}

in_addr group_address() {
  in_addr group{};
  inet_pton(AF_INET, std::string(kGroup).c_str(), &group);
  return group;
}

std::int64_t nanoseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// The baseline on the same stream. Reports 1 once it has joined, then, at
// the end of the window, the datagrams it received and the CPU it used
// within the window (nanoseconds).
void run_bare_loop(const ParentLink& parent) {
  bench::BareReceiver bare = bench::BareReceiver::multicast(group_address(), kStreamPort);
  parent.report({1});
  std::uint64_t received = 0;
  std::uint64_t received_before = 0;
  double cpu_before = 0;
  for (;;) {
    if (bare.wait_readable(-1, parent.command_fd())) {
      received += bare.drain();
      continue;
    }
    if (parent.next_command() == kBeginWindow) {
      received_before = received;
      cpu_before = bench::process_cpu_seconds();
      continue;
    }
    parent.report({static_cast<std::int64_t>(received - received_before),
                   nanoseconds(bench::process_cpu_seconds() - cpu_before)});
    return;
  }
}

void spin(const ParentLink&) {
  volatile std::uint64_t turns = 0;
  for (;;) turns = turns + 1;
}

stelor_client::StelorConfig client_config(const Options& options) {
  stelor_client::StelorConfig config;
  const std::string group(kGroup);
  config.receiver.multicast =
      udp_base::MulticastReceiverConfig::with_interface(group + ":" + std::to_string(kStreamPort), group, "127.0.0.1");
  config.receiver.channel_capacity = options.channel_capacity;
  config.sdl.target_addr = std::string(kControlAddress);
  config.stream_transport = stelor_client::StreamTransport::Multicast;
  return config;
}

// The helper processes, each started while this process has no threads.
struct Helpers {
  std::optional<ForkedProcess> spinner;
  std::optional<ForkedProcess> sensor;
  std::optional<ForkedProcess> bare;

  // The reason when a helper did not come up.
  std::optional<std::string> start(const Options& options) {
    if (options.busy_core) spinner.emplace(ForkedProcess::start(spin));
    const bench::BenchSensor sensor_options{std::string(kControlAddress), kStreamPort, options.fps};
    sensor.emplace(ForkedProcess::start([&](const ParentLink& link) { bench::run_sensor(link, sensor_options); }));
    if (sensor->receive(1) != std::vector<std::int64_t>{1}) return "the sensor did not start";
    bare.emplace(ForkedProcess::start(run_bare_loop));
    if (bare->receive(1) != std::vector<std::int64_t>{1}) return "the bare loop did not start";
    return std::nullopt;
  }
};

// What is counted at the start and at the end of the window.
struct Snapshot {
  std::chrono::steady_clock::time_point at;
  double client_cpu = 0;       // this process
  double application_cpu = 0;  // this thread, which only takes frames and counts
  double sensor_cpu = 0;
  double bare_cpu = 0;
  double spinner_cpu = 0;
  double machine_busy = 0;
  stelor_receiver::StelorReceiverDropsReport receiver;
  std::uint64_t client_kernel_drops = 0;
  std::uint64_t bare_kernel_drops = 0;
  std::map<pid_t, bench::ThreadUsage> threads;

  static Snapshot take(const stelor_client::StelorClient& client, const Helpers& helpers) {
    Snapshot now;
    now.at = std::chrono::steady_clock::now();
    now.client_cpu = bench::process_cpu_seconds();
    now.threads = bench::library_thread_usage();
    now.application_cpu = bench::thread_cpu_seconds();
    now.sensor_cpu = bench::process_cpu_seconds(helpers.sensor->pid());
    now.bare_cpu = bench::process_cpu_seconds(helpers.bare->pid());
    if (helpers.spinner) now.spinner_cpu = bench::process_cpu_seconds(helpers.spinner->pid());
    now.machine_busy = bench::machine_busy_seconds();
    now.receiver = client.receiver_drops_report().value_or(stelor_receiver::StelorReceiverDropsReport{});
    now.client_kernel_drops = bench::udp_socket_drops(::getpid(), kStreamPort).value_or(0);
    now.bare_kernel_drops = bench::udp_socket_drops(helpers.bare->pid(), kStreamPort).value_or(0);
    return now;
  }
};

struct FrameLog {
  std::vector<double> latencies;  // seconds
  std::uint64_t dropped_ramps = 0;
  std::uint64_t points = 0;
};

// Everything the window produced.
struct Outcome {
  Snapshot before;
  Snapshot after;
  FrameLog frames;
  std::uint64_t bare_datagrams = 0;
  double bare_cpu = 0;  // as the bare loop measured itself, to the nanosecond
  std::uint64_t rss_kib = 0;
  std::uint64_t peak_rss_kib = 0;
  std::uint64_t subscription_drops = 0;
  std::optional<std::string> task_failure;
};

std::optional<stelor_pipeline::SharedFrame> next_frame(stelor_client::StelorClientHandle& handle,
                                                       std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    if (auto frame = handle.try_receive_frame()) return frame;
    std::this_thread::sleep_for(kFramePoll);
  }
  return std::nullopt;
}

// Takes frames as an application would for `seconds` and counts around it.
Outcome measure_window(stelor_client::StelorClientHandle& handle, const Helpers& helpers, double seconds) {
  Outcome outcome;
  outcome.frames.latencies.reserve(static_cast<std::size_t>(seconds * 30) + 16);
  helpers.bare->send(kBeginWindow);
  outcome.before = Snapshot::take(handle.client(), helpers);
  const auto end = outcome.before.at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (auto frame = next_frame(handle, end)) {
    outcome.frames.latencies.push_back(bench::seconds_since_last_ramp(**frame, bench::kLineRateRampsPerSecond));
    outcome.frames.dropped_ramps += (*frame)->meta().host_state.dropped_ramps();
    outcome.frames.points += (*frame)->n_points();
  }
  outcome.after = Snapshot::take(handle.client(), helpers);
  helpers.bare->send(kEndWindow);
  outcome.rss_kib = bench::status_kilobytes("VmRSS:");
  outcome.peak_rss_kib = bench::status_kilobytes("VmHWM:");
  const auto bare = helpers.bare->receive(2);
  if (bare.size() == 2) {
    outcome.bare_datagrams = static_cast<std::uint64_t>(bare[0]);
    outcome.bare_cpu = static_cast<double>(bare[1]) * 1e-9;
  }
  outcome.subscription_drops = handle.subscription() ? handle.subscription()->frames_dropped() : 0;
  outcome.task_failure = handle.client().task_failure();
  return outcome;
}

unsigned long long count(std::uint64_t value) { return static_cast<unsigned long long>(value); }

void print(const Options& options, const Outcome& o, const std::vector<std::int64_t>& sensor) {
  const double window = std::chrono::duration<double>(o.after.at - o.before.at).count();
  const auto& r0 = o.before.receiver;
  const auto& r1 = o.after.receiver;
  const std::uint64_t datagrams =
      (r1.peaks_received + r1.heartbeats_received) - (r0.peaks_received + r0.heartbeats_received);
  const std::uint64_t gaps = (r1.peaks_dropped + r1.heartbeats_dropped) - (r0.peaks_dropped + r0.heartbeats_dropped);
  const std::uint64_t refused = r1.backpressure_drops - r0.backpressure_drops;
  // The library's threads: the process but for the application's thread.
  const double application_cpu = o.after.application_cpu - o.before.application_cpu;
  const double client_cpu = o.after.client_cpu - o.before.client_cpu - application_cpu;
  const double per_datagram = 1e9 / static_cast<double>(std::max<std::uint64_t>(datagrams, 1));
  const double client_ns = client_cpu * per_datagram;
  const double bare_ns = o.bare_cpu * 1e9 / static_cast<double>(std::max<std::uint64_t>(o.bare_datagrams, 1));
  const std::size_t frames = o.frames.latencies.size();

  std::printf("Client at line rate for %.0f s, %s, %.0f frames/s, channel_capacity %llu:\n", window,
              options.busy_core ? "one core kept busy by a spin loop" : "no load added", options.fps,
              count(options.channel_capacity));
  std::printf("  stream: %llu datagrams to the client (%.0f/s), %llu to the bare loop; %zu frames, %.0f points each\n",
              count(datagrams), static_cast<double>(datagrams) / window, count(o.bare_datagrams), frames,
              static_cast<double>(o.frames.points) / static_cast<double>(std::max<std::size_t>(frames, 1)));
  std::printf("  drops: %llu (budget 0): %llu missing from the stream, %llu refused by the full channel\n",
              count(gaps + refused), count(gaps), count(refused));
  std::printf(
      "    kernel socket buffer overflows: client %llu, bare loop %llu; ramps missing in frames %llu; "
      "frames dropped at the subscription %llu\n",
      count(o.after.client_kernel_drops - o.before.client_kernel_drops),
      count(o.after.bare_kernel_drops - o.before.bare_kernel_drops), count(o.frames.dropped_ramps),
      count(o.subscription_drops));
  std::printf(
      "  CPU per datagram: client %.0f ns, bare recvmmsg loop %.0f ns: %.2fx (budget 1.5x); the application's thread "
      "taking frames %.0f ns more\n",
      client_ns, bare_ns, client_ns / bare_ns, application_cpu * per_datagram);
  std::printf("  resident memory: %.1f MiB at the end, %.1f MiB at most\n", static_cast<double>(o.rss_kib) / 1024.0,
              static_cast<double>(o.peak_rss_kib) / 1024.0);
  std::printf("  last ramp -> try_receive_frame: p50 %.2f ms, p99 %.2f ms, max %.2f ms (budget p99 < 20 ms)\n",
              bench::percentile(o.frames.latencies, 0.50) * 1e3, bench::percentile(o.frames.latencies, 0.99) * 1e3,
              bench::percentile(o.frames.latencies, 1.0) * 1e3);
  for (const auto& [name, used] : bench::usage_between(o.before.threads, o.after.threads)) {
    std::printf("    thread %-15s %4.0f ns per datagram (%.2fx the bare loop); per 1000 datagrams %.1f waits, %.1f preemptions\n",
                name.c_str(), used.cpu_seconds * per_datagram, used.cpu_seconds * per_datagram / bare_ns,
                static_cast<double>(used.waits) * per_datagram * 1e-6,
                static_cast<double>(used.preemptions) * per_datagram * 1e-6);
  }
  const auto share = [&](double cpu) { return 100.0 * cpu / window; };
  const double sensor_cpu = o.after.sensor_cpu - o.before.sensor_cpu;
  const double bare_cpu = o.after.bare_cpu - o.before.bare_cpu;
  const double spinner_cpu = o.after.spinner_cpu - o.before.spinner_cpu;
  const double others = (o.after.machine_busy - o.before.machine_busy) - client_cpu - application_cpu - sensor_cpu -
                        bare_cpu - spinner_cpu;
  std::printf(
      "  CPU in %% of one core: client %.0f (+ application %.0f), sensor %.0f, bare loop %.0f, spin loop %.0f, other "
      "processes %.0f\n",
      share(client_cpu), share(application_cpu), share(sensor_cpu), share(bare_cpu), share(spinner_cpu),
      share(std::max(others, 0.0)));
  if (sensor.size() == 2) {
    std::printf("  sensor: %llu datagrams sent in all, %llu ramp slots held back for falling behind\n",
                count(static_cast<std::uint64_t>(sensor[0])), count(static_cast<std::uint64_t>(sensor[1])));
  }
  if (o.task_failure) std::printf("  client task failure: %s\n", o.task_failure->c_str());
}

int give_up(const std::string& what) {
  std::fprintf(stderr, "bench_client_line_rate: %s\n", what.c_str());
  return 1;
}

int run(const Options& options) {
  Helpers helpers;
  if (const auto why = helpers.start(options)) return give_up(*why);

  ::setenv(std::string(logging_utils::kLogFilterVariable).c_str(), "warn", 0);
  (void)logging_utils::quelto_log_init();
  auto created = stelor_client::StelorClientHandle::create(client_config(options));
  if (!created) return give_up(created.error().to_string());
  auto& handle = **created;
  if (auto started = handle.start(); !started) return give_up(started.error().to_string());

  // The stream reaches the group once the client has named it; the first
  // frame may have begun before.
  const auto warm_up_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int frames = 0; frames < 2; ++frames) {
    if (!next_frame(handle, warm_up_end)) return give_up("no frames from the sensor within 10 s");
  }
  const Outcome outcome = measure_window(handle, helpers, options.seconds);
  created->reset();
  helpers.sensor->send(kEndWindow);
  const auto sensor = helpers.sensor->receive(2);
  helpers.spinner.reset();
  print(options, outcome, sensor);
  return outcome.bare_datagrams > 0 ? 0 : give_up("the bare loop reported nothing");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(
        stderr, "usage: bench_client_line_rate [SECONDS, default 60] [--busy-core] [--channel-capacity N] [--fps F]\n");
    return 2;
  }
  if (const auto why = enter_private_network()) {
    std::fprintf(stderr, "bench_client_line_rate: %s\n", why->c_str());
    return 1;
  }
  return run(*options);
}
