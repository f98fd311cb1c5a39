// A client's background-noise calibration against the software sensor:
// which sensors and clients it refuses, Idle on entry, one calibration at a
// time, a capture that finds too little noise, and a refinement that
// converges against the covered window and leaves its masks in the sensor.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "logging_utils/log_capture.h"
#include "stelor_calibration/whiten_mask.h"
#include "stelor_client/stelor_client_handle.h"
#include "stelor_sim/stelor_sim.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using namespace std::chrono_literals;
using logging_utils::Level;
using stelor_interface_contract::SdlState;

// Serial 14 gives box "STL-30-014", which has an embedded mask; serial 1 gives "STL-30-001", which
// has none.
constexpr std::uint32_t kKnownSerial = 14;
// Returned by both operations while another calibration holds the claim.
constexpr char kInProgress[] = "a background-noise calibration is already in progress";

// A Stelor 30 behind a covered window, idle, pushing to the client's port.
stelor_sim::SimConfig covered_sensor(std::uint16_t port, std::uint32_t serial = kKnownSerial) {
  stelor_sim::SimConfig config = test_support::streaming_sensor_config(port);
  // Calibration refuses any start state except Idle, so the sensor starts there unless a test
  // overrides it.
  config.initial_state = SdlState::Idle;
  config.device.product = quelto_types::ProductId::Stelor30;
  config.device.serial_number = serial;
  // Makes the sensor see only the covered-window noise that a refinement measures.
  config.scene.covered_window = true;
  return config;
}

// Short enough for a test; the capture still takes its 100,000 peaks.
CalibrationTiming quick_timing() {
  CalibrationTiming timing;
  // Only the settle time is shortened; the capture's peak target stays as it is.
  timing.settle = 200ms;
  return timing;
}

using test_support::eventually;

class CalibrationOnTheSoftwareSensor : public ::testing::Test {
 protected:
  // Starts the simulator, then a client pointed at its control address. The client is created but
  // not started, so a test can check refusals before any heartbeat arrives.
  void start(stelor_sim::SimConfig sensor, bool observer_only = false) {
    auto sim = stelor_sim::StelorSim::start(std::move(sensor));
    ASSERT_TRUE(sim.has_value()) << sim.error().to_string();
    sim_ = std::move(*sim);
    StelorConfig config = test_support::loopback_client_config(port_, sim_->control_address());
    config.observer_only = observer_only;
    config.frame_assembler.diagnostic_mode = true;
    auto handle = StelorClientHandle::create(config);
    ASSERT_TRUE(handle.has_value()) << handle.error().to_string();
    handle_ = std::move(*handle);
    // Set before any calibration runs, so each one uses the short settle time.
    handle_->client().set_calibration_timing(quick_timing());
  }
  void start_and_hear(stelor_sim::SimConfig sensor) {
    start(std::move(sensor));
    ASSERT_TRUE(handle_->start().has_value());
    ASSERT_TRUE(handle_->wait_for_heartbeat().has_value());
  }
  StelorClient& client() { return handle_->client(); }
  std::vector<std::uint8_t> default_mask(std::size_t channel) const {
    // The table mask of the box for kKnownSerial, which the default calibration is expected to
    // write.
    const auto weights = stelor_calibration::whiten_mask("STL-30-014")->channel(channel);
    return {weights.begin(), weights.end()};
  }
  // The state the simulator echoes from the last SDL request, or Unknown if none was received.
  SdlState sensor_state() const { return sim_->status().sdl_echo.req_state().value_or(SdlState::Unknown); }

  logging_utils::LogCapture log_;
  std::uint16_t port_ = test_support::free_loopback_port();
  std::unique_ptr<stelor_sim::StelorSim> sim_;
  std::unique_ptr<StelorClientHandle> handle_;
};

TEST_F(CalibrationOnTheSoftwareSensor, BothOperationsRefuseWhatTheyCannotCalibrate) {
  const struct {
    const char* what;
    stelor_sim::SimConfig sensor;
    bool observer_only;
    bool started;
    std::string error;
  } cases[] = {
      {"observer", covered_sensor(port_), true, true,
       "background-noise calibration is unavailable in observer-only mode (no FPGA register IO)"},
      {"never started", covered_sensor(port_), false, false,
       "background-noise calibration requires a Stelor 30 sensor (no heartbeat yet, or the device isn't a Stelor "
       "30)"},
      {"unknown box", covered_sensor(port_, 1), false, true, "no embedded calibration for box 'STL-30-001'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.sensor, c.observer_only);
    if (c.started) {
      ASSERT_TRUE(handle_->start().has_value());
      ASSERT_TRUE(handle_->wait_for_heartbeat().has_value());
    }
    // Both operations must fail with the same message before touching the sensor, so the simulator
    // sees no RAM writes.
    for (const auto& outcome : {client().apply_default_background_noise(), client().refine_background_noise(0)}) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().to_string(), c.error);
    }
    EXPECT_EQ(sim_->counter(stelor_sim::SimCounter::RamWrites), 0u);
    handle_.reset();
  }
}

TEST_F(CalibrationOnTheSoftwareSensor, AStreamingSensorIsRefusedUntilDrivenToIdle) {
  stelor_sim::SimConfig sensor = covered_sensor(port_);
  sensor.initial_state = SdlState::PointCloud;
  start_and_hear(sensor);
  // The refusal names the current state, and nothing is written while the sensor streams.
  const std::string not_idle =
      "background-noise calibration must start from Idle (sensor is PointCloud); a bulk RAM write must not race the "
      "data stream";
  for (const auto& outcome : {client().apply_default_background_noise(), client().refine_background_noise(0)}) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), not_idle);
  }

  // Drives the sensor to Idle, after which the default mask goes in and the sensor is left Idle.
  ASSERT_TRUE(client().ensure_idle_for_calibration().has_value());
  EXPECT_EQ(sensor_state(), SdlState::Idle);
  const auto applied = client().apply_default_background_noise();
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(*applied, "default mask written (8 channels)");
  EXPECT_EQ(log_.count(Level::Info, "background-noise calibration (default): default mask written (8 channels)"), 1u);
  // The simulator's whitening RAM for each channel holds exactly the default table mask.
  for (std::size_t channel = 0; channel < 8; ++channel) EXPECT_EQ(sim_->whitening(channel), default_mask(channel));
  EXPECT_EQ(sensor_state(), SdlState::Idle);
}

TEST_F(CalibrationOnTheSoftwareSensor, OneCalibrationAtATimeAndNothingElseDrivesTheSensorMeanwhile) {
  start_and_hear(covered_sensor(port_));
  // The refinement runs on another thread. It streams in PointCloud while capturing, which shows
  // that it holds the claim.
  auto first = std::async(std::launch::async, [&] { return client().refine_background_noise(1); });
  // Asked while the first streams with the window covered.
  ASSERT_TRUE(eventually([&] { return sensor_state() == SdlState::PointCloud; }));

  // A second refinement and a default write are both refused while the first runs.
  for (const auto& outcome : {client().refine_background_noise(1), client().apply_default_background_noise()}) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(), kInProgress);
  }
  test_support::TempDir dir;
  const auto capture = client().start_diagnostic_capture(dir.file("capture.qlto"), false);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().to_string(),
            "cannot start a diagnostic capture while a background-noise calibration is in progress");
  stelor_interface_contract::SdlCommand idle;
  ASSERT_TRUE(
      idle.configure(SdlState::Idle, stelor_interface_contract::SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f));
  // While the calibration owns the SDL manager, the application's own command is refused as
  // pending.
  EXPECT_EQ(client().sdl().send_sdl_orchestrated(idle), quelto_types::SdlStatus::PreviousCommandPending);

  const auto outcome = first.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The lock went with it.
  EXPECT_EQ(client().sdl().poll_sdl(), quelto_types::SdlStatus::Idle);
  EXPECT_TRUE(client().apply_default_background_noise().has_value());
}

TEST_F(CalibrationOnTheSoftwareSensor, ARunningCaptureExcludesARefinementButNotTheDefault) {
  start_and_hear(covered_sensor(port_));
  test_support::TempDir dir;
  ASSERT_TRUE(client().start_diagnostic_capture(dir.file("capture.qlto"), false).has_value());
  // An active capture blocks a refinement, but a default write still goes through and the capture
  // keeps running.
  const auto refined = client().refine_background_noise(1);
  ASSERT_FALSE(refined.has_value());
  EXPECT_EQ(refined.error().to_string(),
            "background-noise refine cannot run while a diagnostic capture is active; stop the capture first");
  EXPECT_TRUE(client().apply_default_background_noise().has_value());
  EXPECT_TRUE(client().is_diagnostic_capturing());
}

TEST_F(CalibrationOnTheSoftwareSensor, TooLittleNoiseIsAnErrorAndTheSensorIsIdleAgain) {
  stelor_sim::SimConfig sensor = covered_sensor(port_);
  // Every peaks message is lost, so the capture sees only the ramps carried with heartbeats.
  sensor.faults.peaks.loss = 1.0;  // only the heartbeats' own ramps arrive
  start_and_hear(sensor);
  CalibrationTiming timing = quick_timing();
  // A short capture ends on its deadline, long before the peak target.
  timing.capture.duration = 500ms;
  client().set_calibration_timing(timing);

  const auto outcome = client().refine_background_noise(3);
  ASSERT_FALSE(outcome.has_value());
  const std::string error = outcome.error().to_string();
  EXPECT_TRUE(error.starts_with("background-noise capture collected only ")) << error;
  EXPECT_TRUE(
      error.ends_with(" peak(s) (need at least 800); is the sensor streaming and the calibration window covered?"))
      << error;
  // The count is read from the message: under the 800 needed, and a multiple of 8 because peaks
  // arrive one per channel.
  const auto peaks = std::stoul(error.substr(std::string("background-noise capture collected only ").size()));
  EXPECT_LT(peaks, 800u);
  EXPECT_EQ(peaks % 8, 0u);
  EXPECT_EQ(sensor_state(), SdlState::Idle);
  // The default went in before the refinement began.
  for (std::size_t channel = 0; channel < 8; ++channel) EXPECT_EQ(sim_->whitening(channel), default_mask(channel));
  // The failure happens in the capture, so no refinement result is logged, and the sensor is back
  // in Idle with the default mask.
  EXPECT_EQ(log_.count(Level::Info, "background-noise calibration (refine)"), 0u);
}

TEST_F(CalibrationOnTheSoftwareSensor, ARefinementConvergesBehindTheCoveredWindowAndLeavesItsMasksInTheSensor) {
  start_and_hear(covered_sensor(port_));
  const auto outcome = client().refine_background_noise(std::nullopt);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->starts_with("refinement converged: all 8 channels after ")) << *outcome;
  EXPECT_EQ(log_.count(Level::Info, "background-noise calibration (refine): refinement converged"), 1u);
  EXPECT_EQ(sensor_state(), SdlState::Idle);

  // Each mask lowered where the noise showed, nowhere raised.
  for (std::size_t channel = 0; channel < 8; ++channel) {
    SCOPED_TRACE(channel);
    const auto refined = sim_->whitening(channel);
    const auto original = default_mask(channel);
    ASSERT_EQ(refined.size(), original.size());
    std::size_t lowered_by_half = 0;
    for (std::size_t bin = 0; bin < refined.size(); ++bin) {
      ASSERT_LE(refined[bin], original[bin]) << bin;
      // Counts bins cut to half or less of their default weight; every bin must also be no higher
      // than its default.
      if (refined[bin] * 2 <= original[bin]) ++lowered_by_half;
    }
    EXPECT_GE(lowered_by_half, 1u);  // at least one spur tamed
  }
  // What the client wrote last is what the sensor holds: it read every channel back.
  EXPECT_EQ(log_.count(Level::Warn, "ram_write_bulk: read-back mismatch"), 0u);
}

}  // namespace
}  // namespace quelto::stelor_client
