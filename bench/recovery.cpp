// How fast a primary client brings its session back after the sensor's power
// cycles, against the budgets: from the first heartbeat after the sensor's
// return to the first complete frame in the state the application commanded,
// at most the command's own settle time plus 3 frame periods; the time sync
// back to Good within 5 s of the return; and over all the cycles no task
// failure and no growth of resident memory.
//
// The software sensor runs in this process on loopback, streaming at the line
// rate; the application commands PointCloud once, then the sensor is power
// cycled (off for 1 s) again and again. The command's own settle time is
// measured first, as the time from sending PointCloud to an idle sensor to its
// first complete frame, less nothing: it already holds the first frame.
//
// Usage: bench_recovery [CYCLES, default 20] [--fps F, default 10]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "logging_utils/log_init.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/process_stats.h"

namespace {

using namespace quelto;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto kPowerOff = std::chrono::seconds(1);
constexpr auto kGiveUp = std::chrono::seconds(30);

// Takes the client's frames as they come, as an application does, and
// notes when the last one with points arrived.
class FrameWatch {
 public:
  explicit FrameWatch(stelor_client::StelorClientHandle& client) : client_(client) {}

  // Drains what is waiting.
  void drain() {
    while (auto frame = client_.try_receive_frame()) {
      if ((*frame)->n_valid_points() > 1000) last_full_ = Clock::now();
    }
  }
  // When `holds` first held, draining frames meanwhile; none after kGiveUp.
  template <class Condition>
  std::optional<Clock::time_point> when(Condition holds) {
    const auto end = Clock::now() + kGiveUp;
    while (Clock::now() < end) {
      drain();
      if (holds()) return Clock::now();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  // The arrival of the first frame with points after `since`.
  std::optional<Clock::time_point> full_frame_after(Clock::time_point since) {
    const auto seen = when([&] { return last_full_ && *last_full_ > since; });
    return seen ? last_full_ : std::nullopt;
  }

 private:
  stelor_client::StelorClientHandle& client_;
  std::optional<Clock::time_point> last_full_;
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 20;
  float fps = 10.0f;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--fps" && i + 1 < argc) {
      fps = std::strtof(argv[++i], nullptr);
    } else {
      cycles = std::atoi(argv[i]);
    }
  }
  const double frame_ms = 1000.0 / fps;
  (void)logging_utils::quelto_log_init();  // the client's warnings, and more if QUELTO_LOG asks

  const std::uint16_t port = test_support::free_loopback_port();
  stelor_sim::SimConfig sensor = test_support::streaming_sensor_config(port);
  sensor.initial_state = stelor_interface_contract::SdlState::Idle;
  sensor.push_to.reset();  // as a real sensor: the stream goes back to who talked to it
  auto sim = std::move(*stelor_sim::StelorSim::start(sensor));
  auto client = std::move(*stelor_client::StelorClientHandle::create(
      test_support::loopback_client_config(port, sim->control_address())));
  if (!client->start() || !client->wait_for_heartbeat()) {
    std::fprintf(stderr, "bench_recovery: the client did not start\n");
    return 1;
  }

  stelor_interface_contract::SdlCommand point_cloud;
  (void)point_cloud.configure(stelor_interface_contract::SdlState::PointCloud,
                              stelor_interface_contract::SdlRampLength::V16_384us, fps, 45.0f, 0.0f, 6.0f);
  FrameWatch frames(*client);
  const auto sent = Clock::now();
  if (client->client().sdl().send_sdl_blocking(point_cloud) != quelto_types::SdlStatus::Applied) return 1;
  const auto first = frames.full_frame_after(sent);
  if (!first) return 1;
  const double settle_ms = Millis(*first - sent).count();
  const double budget_ms = settle_ms + 3 * frame_ms;

  std::vector<double> recovery_ms;
  std::vector<double> sync_ms;
  std::uint64_t rss_after_first = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const std::uint64_t resets = client->client().session_state().resets;
    sim->power_cycle(kPowerOff);
    const auto returned = frames.when([&] { return client->client().session_state().resets > resets; });
    if (!returned) {
      const auto session = client->client().session_state();
      std::fprintf(stderr, "bench_recovery: cycle %d: the reset was not seen (link %s, last event %s, resets %llu, silences %llu)\n",
                   cycle, std::string(quelto_types::name(session.link)).c_str(),
                   std::string(quelto_types::name(session.last_event)).c_str(),
                   static_cast<unsigned long long>(session.resets), static_cast<unsigned long long>(session.silences));
      return 1;
    }
    const auto restored = frames.full_frame_after(*returned);
    const auto synced = frames.when([&] {
      const auto sync = client->client().time_sync_state();
      return sync.valid && sync.quality >= quelto_types::SyncQuality::Good;
    });
    if (!restored || !synced) {
      std::fprintf(stderr, "bench_recovery: cycle %d: no %s\n", cycle, restored ? "time sync" : "frame");
      return 1;
    }
    recovery_ms.push_back(Millis(*restored - *returned).count());
    sync_ms.push_back(Millis(*synced - *returned).count());
    if (cycle == 1) rss_after_first = test_support::resident_bytes();
  }
  const std::uint64_t rss_at_end = test_support::resident_bytes();
  const auto failure = client->client().task_failure();

  std::printf("power cycles: %d (off %lld ms each), %.1f fps, frame period %.0f ms\n", cycles,
              static_cast<long long>(std::chrono::milliseconds(kPowerOff).count()), fps, frame_ms);
  std::printf("PointCloud's own settle time (send to first complete frame): %.0f ms; budget %.0f ms\n", settle_ms,
              budget_ms);
  std::printf("return to first complete frame: median %.0f ms, p90 %.0f ms, max %.0f ms (%.2fx the budget at most)\n",
              percentile(recovery_ms, 0.5), percentile(recovery_ms, 0.9), percentile(recovery_ms, 1.0),
              percentile(recovery_ms, 1.0) / budget_ms);
  std::printf("return to time sync Good: median %.0f ms, max %.0f ms (budget 5000 ms)\n", percentile(sync_ms, 0.5),
              percentile(sync_ms, 1.0));
  std::printf("resident memory: %.1f MiB after the first cycle, %.1f MiB after the last\n",
              static_cast<double>(rss_after_first) / (1 << 20), static_cast<double>(rss_at_end) / (1 << 20));
  std::printf("task failure: %s\n", failure ? failure->c_str() : "none");
  return failure ? 1 : 0;
}
