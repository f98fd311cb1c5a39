// A primary client against the stelor-sim program through the field's faults:
// started before the sensor, power cycles while streaming and while idle, power
// cycles in quick succession, blackouts of 2 s and 30 s, a restart of the
// stream alone, and a step of the host's clock. After each the client runs on
// without the application's help: the sensor is back in the state the
// application commanded, frames come, the clock is synchronised again, and the
// session record counts exactly what happened. How long recovery took is
// printed for the record; the budgets are measured by bench/recovery.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include "logging_utils/log_capture.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_register_io/host_clock.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/sim_program.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using quelto_types::SessionEvent;
using quelto_types::SessionLink;
using quelto_types::SessionState;
using stelor_interface_contract::SdlState;
using Clock = std::chrono::steady_clock;

// The sensor's power-off time in a power cycle, and how long a frame is.
constexpr auto kPowerOff = 1s;
constexpr float kFps = 20.0f;

using test_support::eventually;

stelor_interface_contract::SdlCommand command(SdlState state) {
  stelor_interface_contract::SdlCommand built;
  EXPECT_TRUE(built.configure(state, stelor_interface_contract::SdlRampLength::V16_384us, kFps, 45.0f, 0.0f, 6.0f));
  return built;
}

// One run: the program, a client on loopback, and what the test saw.
class Rig {
 public:
  Rig(std::vector<std::string> sensor_options, bool sensor_late)
      : options_(std::move(sensor_options)), data_port_(test_support::free_loopback_port()),
        control_port_(test_support::free_loopback_port()) {
    StelorConfig config = test_support::loopback_client_config(
        data_port_, "127.0.0.1:" + std::to_string(control_port_));
    handle_ = std::move(*StelorClientHandle::create(config));
    if (!sensor_late) start_sensor();
  }

  void start_sensor() {
    std::vector<std::string> options = {"--data-port", std::to_string(data_port_), "--power-off-seconds",
                                        fmt::format("{}", std::chrono::duration<double>(kPowerOff).count())};
    options.insert(options.end(), options_.begin(), options_.end());
    sim_ = test_support::SimProgram::start(STELOR_SIM_PROGRAM, control_port_, options, dir_.file("stelor-sim.log"));
    ASSERT_NE(sim_, nullptr) << "stelor-sim did not start";
  }

  StelorClientHandle& client() { return *handle_; }
  test_support::SimProgram& sim() { return *sim_; }
  SessionState session() const { return handle_->client().session_state(); }

  // The next frame with points of the streaming state, its arrival time; none after `limit`.
  std::optional<Clock::time_point> next_full_frame(Clock::duration limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto frame = handle_->try_receive_frame()) {
        if ((*frame)->n_valid_points() > 1000) return Clock::now();
        continue;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  // Whether a frame with points comes within `window`.
  bool any_points_within(Clock::duration window) {
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
      if (auto frame = handle_->try_receive_frame(); frame && (*frame)->n_valid_points() > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  test_support::TempDir dir_;
  std::vector<std::string> options_;
  std::uint16_t data_port_;
  std::uint16_t control_port_;
  std::unique_ptr<test_support::SimProgram> sim_;
  std::unique_ptr<StelorClientHandle> handle_;
};

struct Row {
  const char* name;
  std::vector<std::string> sensor_options;
  bool sensor_late;      // the client starts before the sensor
  SdlState commanded;    // what the application commands once the sensor is heard
  std::function<void(Rig&)> disturb;
  std::uint64_t resets;
  std::uint64_t silences;
  SessionEvent last_event;  // once recovered
  // The sensor counted frames that never came; none: not judged (a restart
  // of the stream may cut a frame the sensor never finishes).
  std::optional<bool> frames_lost;
  const char* log_line = nullptr;  // a warning the fault must give, once
};

void power_cycle(Rig& rig) {
  // Heartbeats must stop before the next cycle: a cycle the sensor is still
  // off for is no new one.
  rig.sim().signal(SIGUSR1);
  std::this_thread::sleep_for(kPowerOff + 1s);
}

TEST(RecoveryMatrix, TheClientKeepsItsSessionThroughTheFieldsFaults) {
  logging_utils::LogCapture log;
  const Row rows[] = {
      {"started before the sensor", {}, true, SdlState::PointCloud, [](Rig&) {}, 0, 0, SessionEvent::SensorHeard,
       false},
      {"power cycle while streaming", {}, false, SdlState::PointCloud, power_cycle, 1, 1, SessionEvent::StateRestored,
       false},
      {"power cycle while idle", {}, false, SdlState::Idle, power_cycle, 1, 1, SessionEvent::StateRestored, false},
      {"three power cycles in quick succession",
       {},
       false,
       SdlState::PointCloud,
       [](Rig& rig) {
         for (int cycle = 0; cycle < 3; ++cycle) power_cycle(rig);
       },
       3,
       3,
       SessionEvent::StateRestored,
       false},
      {"blackout of 2 s", {"--blackout-at", "4:2"}, false, SdlState::PointCloud,
       [](Rig&) { std::this_thread::sleep_for(4s); }, 0, 1, SessionEvent::SensorReturned, true},
      {"blackout of 30 s", {"--blackout-at", "4:30"}, false, SdlState::PointCloud,
       [](Rig&) { std::this_thread::sleep_for(32s); }, 0, 1, SessionEvent::SensorReturned, true},
      {"the stream restarts, the sensor runs on", {"--restart-every", "2"}, false, SdlState::PointCloud,
       [](Rig&) { std::this_thread::sleep_for(5s); }, 0, 0, SessionEvent::SensorHeard, std::nullopt},
      {"the host clock steps an hour back", {}, false, SdlState::PointCloud,
       [](Rig&) {
         stelor_register_io::step_host_clock_for_testing(-3'600'000'000'000);
         std::this_thread::sleep_for(2s);
       },
       0, 0, SessionEvent::SensorHeard, false, "time sync starts afresh: the host clock stepped by -3600.0 s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    Rig rig(row.sensor_options, row.sensor_late);
    ASSERT_TRUE(rig.client().start().has_value());
    if (row.sensor_late) {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(rig.session().link, SessionLink::Waiting);
      rig.start_sensor();
    }
    ASSERT_TRUE(rig.client().wait_for_heartbeat().has_value());
    ASSERT_EQ(rig.client().client().sdl().send_sdl_blocking(command(row.commanded)), quelto_types::SdlStatus::Applied);
    if (row.commanded == SdlState::PointCloud) { ASSERT_TRUE(rig.next_full_frame()); }

    row.disturb(rig);
    const auto recovered = [&] {
      const SessionState session = rig.session();
      return session.resets == row.resets && session.silences == row.silences &&
             session.link == SessionLink::Connected && session.last_event == row.last_event;
    };
    ASSERT_TRUE(eventually(recovered, 30s))
        << "link " << quelto_types::name(rig.session().link) << ", last event "
        << quelto_types::name(rig.session().last_event) << ", resets " << rig.session().resets << ", silences "
        << rig.session().silences;
    const SessionState session = rig.session();
    const auto event_at = Clock::now() - std::chrono::milliseconds(session.last_event_age_ms);

    if (row.commanded == SdlState::PointCloud) {
      const auto frame_at = rig.next_full_frame();
      ASSERT_TRUE(frame_at) << "no frame with points after recovery";
      std::printf("[ recovery ] %s: first full frame %.0f ms after the %s event\n", row.name,
                  std::chrono::duration<double, std::milli>(*frame_at - event_at).count(),
                  std::string(quelto_types::name(session.last_event)).c_str());
    } else {
      EXPECT_FALSE(rig.any_points_within(2s)) << "a sensor left idle was made to stream";
    }
    EXPECT_EQ(rig.client().client().sensor_state_raw().sdl_state().state_byte(),
              static_cast<std::uint8_t>(row.commanded));
    if (row.frames_lost) { EXPECT_EQ(session.frames_lost > 0, *row.frames_lost) << session.frames_lost; }
    EXPECT_TRUE(eventually([&] { return rig.client().client().time_sync_state().valid; }, 10s));
    EXPECT_FALSE(rig.client().client().task_failure().has_value());
    if (row.log_line != nullptr) { EXPECT_EQ(log.count(logging_utils::Level::Warn, row.log_line), 1u); }
    stelor_register_io::step_host_clock_for_testing(0);
  }
}

}  // namespace
}  // namespace quelto::stelor_client
