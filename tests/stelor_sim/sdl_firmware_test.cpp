/*
 * Tests the software sensor's SDL firmware model two ways: directly, through its static verdict on
 * a command and its heartbeat-driven steps, and over loopback UDP through a TestHost that sends
 * command packets and reads the pushed heartbeats and peaks. The direct tests fix when a received
 * command is announced and when it is decided. The wire tests check the echoed status in the
 * heartbeats, the per-frame ramp layout once PointCloud streams, and that a rejected command
 * leaves the echoed settings unchanged.
 */
#include "stelor_sim/sdl_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include "quelto_types/sensor_state.h"
#include "quelto_types/sensor_state_raw.h"
#include "stelor_dsp/mirror_velocity_lut.h"
#include "stelor_sim/test_host.h"

namespace quelto::stelor_sim {
namespace {

using namespace stelor_interface_contract;
using testing::sdl_echo;
using testing::TestHost;

// Builds a command with ramp length V16_384us. Defaults are 10 fps, 45 degree FOV, centre 0 and 6
// GHz. configure accepts values such as 5 GHz, centre 1 or a 101 degree FOV, which only the
// firmware's verdict then refuses.
SdlCommand command(SdlState state, float fps = 10.0f, float hfov = 45.0f, float centre = 0.0f, float ghz = 6.0f) {
  SdlCommand built;
  EXPECT_TRUE(built.configure(state, SdlRampLength::V16_384us, fps, hfov, centre, ghz));
  return built;
}

TEST(SdlFirmware, VerdictsFollowTheFirmwareLimitsAndTransitions) {
  SdlCommand applied_status = command(SdlState::Idle);
  // Byte 8 set to 3 yields an image the firmware cannot parse. Byte 0 set to 20 decodes to no
  // state, while 0 decodes to Unknown and so is refused as a transition instead.
  applied_status.bytes[8] = 3;
  SdlCommand not_a_state = command(SdlState::Idle);
  not_a_state.bytes[0] = 20;
  SdlCommand unknown_state = command(SdlState::Idle);
  unknown_state.bytes[0] = 0;
  struct Case {
    const char* name;
    SdlState from;
    SdlCommand command;
    SdlMsgStatus expected;
  } cases[] = {
      {"valid", SdlState::Idle, command(SdlState::PointCloud), SdlMsgStatus::SDLSuccessfullyApplied},
      {"static line", SdlState::Idle, *SdlCommand::linescan(SdlState::PointCloud, SdlRampLength::V16_384us, 0, 6),
       SdlMsgStatus::SDLSuccessfullyApplied},
      {"5 GHz", SdlState::Idle, command(SdlState::Idle, 10, 45, 0, 5), SdlMsgStatus::InvalidParameterSupplied},
      {"centre", SdlState::Idle, command(SdlState::Idle, 10, 45, 1), SdlMsgStatus::BadFOVCenterCombo},
      {"above the cap", SdlState::Idle, command(SdlState::Idle, 20, 101), SdlMsgStatus::BadFOVCenterCombo},
      {"PointCloud from Standby", SdlState::Standby, command(SdlState::PointCloud),
       SdlMsgStatus::InvalidStateTransitionRequested},
      {"CoolDown from PointCloud", SdlState::PointCloud, command(SdlState::CoolDown),
       SdlMsgStatus::InvalidStateTransitionRequested},
      {"Unknown requested", SdlState::Idle, unknown_state, SdlMsgStatus::InvalidStateTransitionRequested},
      {"status byte 3", SdlState::Idle, applied_status, SdlMsgStatus::OtherSDLParsingError},
      {"state byte 20", SdlState::Idle, not_a_state, SdlMsgStatus::OtherSDLParsingError},
  };
  // verdict is static, so each case depends only on the starting state and the command, with no
  // heartbeats involved.
  for (const Case& c : cases) EXPECT_EQ(SdlFirmware::verdict(c.from, c.command), c.expected) << c.name;
}

TEST(SdlFirmware, ReportsReadyThenDecidesOneHeartbeatLater) {
  SdlFirmware firmware(SdlState::Idle, SdlCommand());
  EXPECT_EQ(firmware.echo().msg_status_byte(), 0);
  firmware.receive(command(SdlState::Idle, 20.0f));
  // Only the last command received before a heartbeat is considered, so the 20 fps Idle command is
  // never reported.
  firmware.receive(command(SdlState::PointCloud, 5.0f));  // the newer command replaces it

  // The first heartbeat after a command only announces it (status 1) and leaves the state
  // untouched. The second heartbeat decides it.
  EXPECT_FALSE(firmware.on_heartbeat().decided);
  EXPECT_EQ(firmware.echo().msg_status_byte(), 1);
  EXPECT_EQ(firmware.state(), SdlState::Idle);

  const SdlStep step = firmware.on_heartbeat();
  EXPECT_TRUE(step.applied);
  EXPECT_TRUE(step.scan_changed);
  EXPECT_EQ(firmware.echo().msg_status_byte(), 3);
  EXPECT_TRUE(firmware.streaming());
  EXPECT_FLOAT_EQ(firmware.echo().frame_rate_fps(), 5.0f);
  EXPECT_FALSE(firmware.on_heartbeat().decided);
  EXPECT_EQ(firmware.echo().msg_status_byte(), 3);

  // The same two-heartbeat rhythm holds for a rejection: the first heartbeat announces, the second
  // refuses, with status 5.
  firmware.receive(command(SdlState::PointCloud, 5.0f, 45, 0, 5.0f));
  firmware.on_heartbeat();
  const SdlStep rejected = firmware.on_heartbeat();
  EXPECT_TRUE(rejected.decided);
  EXPECT_FALSE(rejected.applied);
  EXPECT_EQ(firmware.echo().msg_status_byte(), 5);
  EXPECT_FLOAT_EQ(firmware.echo().ramp_bandwidth_ghz(), 6.0f);  // still running the old settings
}

// Over the wire: commands echoed with their statuses, then the stream of a
// streaming sensor, frame after frame.
TEST(SdlOverTheWire, IdleThenPointCloudStreamsFramesOfTheCommandedLength) {
  TestHost host;
  auto sim = std::move(*StelorSim::start(host.sim_config()));
  const SdlCommand idle = command(SdlState::Idle, 20.0f, 60.0f, 0.0f, 4.0f);
  host.send(build_sdl_command_packet(idle, 1), sim->control_port());

  // Waits for the announcement first and then the application, so both statuses must appear in
  // that order within the heartbeat limit.
  const auto ready = host.heartbeat_where([](const auto& hb) { return sdl_echo(hb).msg_status_byte() == 1; });
  ASSERT_TRUE(ready.has_value());
  const auto applied = host.heartbeat_where([](const auto& hb) { return sdl_echo(hb).msg_status_byte() == 3; });
  ASSERT_TRUE(applied.has_value());
  quelto_types::SensorStateRawV1 snapshot;
  // Rebuilds the host's view of the sensor from the applied heartbeat alone. matches_command
  // confirms that the echoed settings equal the Idle command.
  snapshot.update_from_heartbeat(*applied, applied->total_frame_count());
  EXPECT_TRUE(snapshot.matches_command(idle));
  const auto state = quelto_types::SensorState::from_raw(snapshot);
  // 2720 peaks per frame for 20 fps and a 60 degree FOV, the same count the ramp checks below rely
  // on.
  EXPECT_EQ(state.peaks_per_frame, 2720u);
  EXPECT_FLOAT_EQ(state.calibration.chirp_bandwidth_hz, 4e9f);
  EXPECT_EQ(state.device.product_id, quelto_types::ProductId::SoftwareSimulator);

  const SdlCommand streaming = command(SdlState::PointCloud, 20.0f, 60.0f, 0.0f, 4.0f);
  host.send(build_sdl_command_packet(streaming, 2), sim->control_port());
  // The frame counter runs on through Idle and into PointCloud, one a heartbeat.
  std::uint64_t previous = applied->total_frame_count();
  const auto first = host.heartbeat_where([&](const auto& hb) {
    // Stops at the first heartbeat whose echoed requested-state byte is 7. Every heartbeat before
    // it must advance the frame count by exactly one.
    if (sdl_echo(hb).req_state_byte() == 7) return true;
    EXPECT_EQ(hb.total_frame_count(), previous + 1);
    previous = hb.total_frame_count();
    return false;
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(sdl_echo(*first).msg_status_byte(), 3);
  EXPECT_EQ(first->total_frame_count(), previous + 1);
  EXPECT_GE(first->total_frame_count(), applied->total_frame_count() + 2);  // announced, then applied

  // Two whole frames: every ramp once, in order, pairs sharing line and encoder.
  std::vector<PeaksMessage> ramps = {first->embedded_peaks()};
  std::vector<HeartbeatMessage> heartbeats = {*first};
  // Heartbeats carry a frame's ramp 0 embedded, and every other pushed packet must be a
  // PeaksMessage, else std::get throws. Stopping at the third heartbeat leaves 2 * 2720 + 1 ramps.
  while (heartbeats.size() < 3) {
    const auto packet = host.pushed();
    ASSERT_TRUE(packet.has_value());
    if (const auto* heartbeat = std::get_if<HeartbeatMessage>(&packet->message)) {
      heartbeats.push_back(*heartbeat);
      ramps.push_back(heartbeat->embedded_peaks());
    } else {
      ramps.push_back(std::get<PeaksMessage>(packet->message));
    }
  }
  ramps.pop_back();  // the third frame's ramp 0
  ASSERT_EQ(ramps.size(), 2u * 2720);
  for (std::size_t i = 0; i < ramps.size(); ++i) {
    const PeaksMessage& ramp = ramps[i];
    ASSERT_EQ(ramp.ramp_counter(), i % 2720);
    ASSERT_EQ(ramp.chirp_direction(), i % 2);
    ASSERT_EQ(ramp.line_index(), (i % 2720) / 2 % 16);
    // i - i % 2720 is the frame's first ramp, so for i = 3000 that is index 2720. The whole frame
    // shares one sweep direction.
    ASSERT_EQ(ramp.sweep_direction(), ramps[i - i % 2720].sweep_direction());
    if (i % 2 == 1) {
      ASSERT_EQ(ramp.encoder_position(), ramps[i - 1].encoder_position());
    }
  }
  // Successive frames sweep the mirror in opposite directions.
  EXPECT_NE(ramps[0].sweep_direction(), ramps[2720].sweep_direction());
  EXPECT_EQ(heartbeats[1].total_frame_count(), first->total_frame_count() + 1);
  EXPECT_EQ(heartbeats[2].total_frame_count(), first->total_frame_count() + 2);

  // The encoder sweeps the 60 degree FOV (+-15000 counts) and into both
  // turnarounds, never beyond what the host's mirror table covers.
  const auto [lowest, highest] =
      std::ranges::minmax(ramps | std::views::take(2720) | std::views::transform(&PeaksMessage::encoder_position));
  EXPECT_LT(lowest, -15000);
  EXPECT_GT(highest, 15000);
  // The table is built for the commanded 20 fps, 60 degree FOV and centre 0. Every ramp's encoder
  // position and direction must fall inside it.
  const auto lut = *stelor_dsp::MirrorVelocityLut::build_from_params(20.0f, 60.0f, 0.0f);
  for (const PeaksMessage& ramp : ramps) {
    ASSERT_TRUE(lut.beam_velocity(ramp.encoder_position(), ramp.sweep_direction()).has_value());
  }

  // A frame period of 1525 ramp pairs at 30,500 pairs/s, run four times faster,
  // as the FPGA clock sees it, unless the sensor fell so far behind that it
  // paused its clock (a starved machine).
  const auto seconds = [](const HeartbeatMessage& hb) {
    const Timestamp time = hb.embedded_peaks().timestamp();
    return static_cast<double>(time.seconds()) + time.nanoseconds() / 1e9;
  };
  if (sim->counter(SimCounter::PausedSlots) == 0) {
    // At the host's rate of 4, consecutive heartbeats' FPGA timestamps differ by 0.05 / 4 = 0.0125
    // s, within 0.1 ms.
    EXPECT_NEAR(seconds(heartbeats[2]) - seconds(heartbeats[1]), 0.05 / 4, 0.0001);
  }
  // Both the Idle and the PointCloud commands count as applied.
  EXPECT_EQ(sim->counter(SimCounter::SdlCommandsApplied), 2u);
}

TEST(SdlOverTheWire, RejectionsAreReportedAndTheSettingsKept) {
  TestHost host;
  auto sim = std::move(*StelorSim::start(host.sim_config()));
  // The 5 GHz bandwidth is refused, so the sensor keeps its starting settings.
  host.send(build_sdl_command_packet(command(SdlState::PointCloud, 10, 45, 0, 5.0f), 1), sim->control_port());
  const auto rejected = host.heartbeat_where([](const auto& hb) { return sdl_echo(hb).msg_status_byte() == 5; });
  ASSERT_TRUE(rejected.has_value());
  // The echo reports the settings still in force, Idle and bandwidth code 60, not the rejected
  // command's PointCloud and 5 GHz.
  EXPECT_EQ(sdl_echo(*rejected).req_state_byte(), static_cast<std::uint8_t>(SdlState::Idle));
  EXPECT_EQ(sdl_echo(*rejected).ramp_bandwidth_code(), 60);
  EXPECT_EQ(sim->counter(SimCounter::SdlCommandsRejected), 1u);
}

}  // namespace
}  // namespace quelto::stelor_sim
