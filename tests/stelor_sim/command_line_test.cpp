/*
 * Tests parse_command_line and usage_text for the simulator's command line. Each case passes a
 * list of arguments without the program name. It then checks either the resulting CommandLine (its
 * SimConfig, run duration, outage schedule and power-off time) or the exact error text. Options
 * take their value as the next argument or after '=', and a repeated option keeps its last value.
 */
#include "stelor_sim/command_line.h"

#include <gtest/gtest.h>

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::SdlState;

// Copies the arguments into the vector parse_command_line takes. The views point at string
// literals, so they stay valid.
Result<CommandLine> parse_arguments(std::initializer_list<std::string_view> arguments) {
  return parse_command_line(std::vector<std::string_view>(arguments));
}

TEST(CommandLine, DefaultsAreAnIdleSoftwareSimulatorOnLoopback) {
  const auto line = parse_arguments({});
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->config.control_addr, "127.0.0.1:1234");
  EXPECT_EQ(line->config.data_port, 5678);
  EXPECT_FALSE(line->config.allow_external);
  EXPECT_EQ(line->config.initial_state, SdlState::Idle);
  EXPECT_EQ(line->config.device.product, quelto_types::ProductId::SoftwareSimulator);
  EXPECT_FLOAT_EQ(line->config.initial_settings.frame_rate_fps(), 10.0f);
  EXPECT_FALSE(line->duration_s.has_value());
}

TEST(CommandLine, OptionsFillTheConfig) {
  // Both value forms appear, a following argument and '--name=value'; --covered-window is a bare
  // flag.
  const auto line = parse_arguments({"--product",
                           "stelor30",
                           "--serial=5",
                           "--state",
                           "pointcloud",
                           "--fps",
                           "20",
                           "--hfov",
                           "90",
                           "--peaks-loss",
                           "0.01",
                           "--reply-delay",
                           "80",
                           "--rate=2.5",
                           "--duration",
                           "30",
                           "--covered-window",
                           "--fpga-version",
                           "4.1.0",
                           "--ego-velocity",
                           "2,-0.5,1e-1"});
  ASSERT_TRUE(line.has_value()) << line.error().to_string();
  EXPECT_EQ(line->config.device.product, quelto_types::ProductId::Stelor30);
  EXPECT_EQ(line->config.device.serial_number, 5u);
  EXPECT_EQ(line->config.device.fpga_version[0], 4);
  EXPECT_EQ(line->config.initial_state, SdlState::PointCloud);
  // Settings hold coded values: 20 fps is stored as 40, in half-fps steps, and 90 deg as 900, in
  // tenths of a degree.
  EXPECT_EQ(line->config.initial_settings.frame_rate_code(), 40);
  EXPECT_EQ(line->config.initial_settings.hfov_code(), 900);
  EXPECT_DOUBLE_EQ(line->config.faults.peaks.loss, 0.01);
  EXPECT_EQ(line->config.faults.reply_delay, std::chrono::milliseconds(80));
  EXPECT_DOUBLE_EQ(line->config.rate, 2.5);
  EXPECT_TRUE(line->config.scene.covered_window);
  // 1e-1 parses to 0.1f, and the negative middle value survives the comma split.
  EXPECT_EQ(line->config.scene.ego_velocity_mps, (std::array<float, 3>{2.0f, -0.5f, 0.1f}));
  EXPECT_EQ(line->duration_s, 30.0);

  EXPECT_FALSE(line->config.replay.has_value());

  for (const bool loop : {false, true}) {
    // --loop is accepted before --replay; the '=' form without --loop leaves loop false.
    const auto replay =
        loop ? parse_arguments({"--loop", "--replay", "capture.qlto"}) : parse_arguments({"--replay=capture.qlto"});
    ASSERT_TRUE(replay.has_value());
    ASSERT_TRUE(replay->config.replay.has_value());
    EXPECT_EQ(replay->config.replay->path, "capture.qlto");
    EXPECT_EQ(replay->config.replay->loop, loop);
  }

  // A repeated flag such as --linescan is accepted, and for --rate the last value wins.
  const auto linescan =
      parse_arguments({"--linescan", "--no-boxes", "--target-azimuth", "-20", "--linescan", "--rate", "3", "--rate=4"});
  ASSERT_TRUE(linescan.has_value());
  EXPECT_TRUE(linescan->config.initial_settings.is_linescan());
  EXPECT_FALSE(linescan->config.scene.boxes);
  EXPECT_FLOAT_EQ(linescan->config.scene.target_azimuth_deg, -20.0f);
  EXPECT_DOUBLE_EQ(linescan->config.rate, 4.0);  // the last one given
  // Boxes are on unless --no-boxes is given.
  EXPECT_TRUE(parse_arguments({})->config.scene.boxes);
}

TEST(CommandLine, OutagesAreScheduledWithTheirDurations) {
  using Kind = ScheduledOutage::Kind;
  using std::chrono::milliseconds;
  // Power cycles share one power-off time: 1000 ms unless --power-off-seconds is given, and that
  // value also becomes line->power_off. 0.25 gives 250 ms for each cycle, and 86400 s, one day, is
  // accepted. Power cycles come out first even when they are given after the blackouts.
  const struct {
    std::initializer_list<std::string_view> arguments;
    std::vector<ScheduledOutage> outages;  // power cycles first, then blackouts
    milliseconds power_off;
  } cases[] = {
      {{}, {}, milliseconds(1000)},
      {{"--power-cycle-at=0"}, {{0.0, Kind::PowerCycle, milliseconds(1000)}}, milliseconds(1000)},
      {{"--power-cycle-at", "1,2.5", "--power-off-seconds", "0.25"},
       {{1.0, Kind::PowerCycle, milliseconds(250)}, {2.5, Kind::PowerCycle, milliseconds(250)}},
       milliseconds(250)},
      {{"--power-off-seconds", "0"}, {}, milliseconds(0)},
      {{"--blackout-at", "3:1.5,0.5:0,1e1:0.0005"},
       {{3.0, Kind::Blackout, milliseconds(1500)},
        {0.5, Kind::Blackout, milliseconds(0)},
        {10.0, Kind::Blackout, milliseconds(1)}},
       milliseconds(1000)},
      {{"--blackout-at", "1:2", "--power-cycle-at", "4", "--power-off-seconds=86400"},
       {{4.0, Kind::PowerCycle, milliseconds(86'400'000)}, {1.0, Kind::Blackout, milliseconds(2000)}},
       milliseconds(86'400'000)},
  };
  // Each blackout carries its own duration in seconds, and blackouts keep the order given,
  // unsorted: '3:1.5' gives 1500 ms, '0.5:0' gives 0, and '1e1:0.0005' gives 10 s and 1 ms.
  for (const auto& c : cases) {
    const auto line = parse_command_line(std::vector<std::string_view>(c.arguments));
    ASSERT_TRUE(line.has_value()) << line.error().to_string();
    EXPECT_EQ(line->outages, c.outages);
    EXPECT_EQ(line->power_off, c.power_off);
  }
}

TEST(CommandLine, NamesFoldCaseAndSeparatorsAndProductsMayBeNumbers) {
  const struct {
    std::initializer_list<std::string_view> arguments;
    SdlState state;
    quelto_types::ProductId product;
  } cases[] = {
      {{"--state", "point-cloud", "--product", "Stelor_30"}, SdlState::PointCloud, quelto_types::ProductId::Stelor30},
      {{"--state=WARMUP", "--product", "4"}, SdlState::WarmUp, quelto_types::ProductId::Stelor30},
      {{"--product", "253"}, SdlState::Idle, quelto_types::ProductId::IsaacSim},
      {{"--product", "42"}, SdlState::Idle, quelto_types::ProductId::Unknown},  // unlisted, as in a heartbeat
  };
  // Names ignore case and '-' or '_', so point-cloud, WARMUP and Stelor_30 all match. Products
  // also take a numeric id. 42, a number with no listed product, becomes Unknown rather than an
  // error, while an unknown name such as 'toaster' is refused.
  for (const auto& c : cases) {
    const auto line = parse_command_line(std::vector<std::string_view>(c.arguments));
    ASSERT_TRUE(line.has_value()) << line.error().to_string();
    EXPECT_EQ(line->config.initial_state, c.state);
    EXPECT_EQ(line->config.device.product, c.product);
  }
}

TEST(CommandLine, MistakesAreNamed) {
  // Error texts are compared whole. Generic messages cover unknown arguments, missing values and
  // failed conversions, including --data-port 70000, which is above the largest UDP port.
  // Option-specific messages quote the rejected value. --fps 25 parses but fails the check of the
  // power-on settings, whose range is 1 to 20 fps.
  const struct {
    std::initializer_list<std::string_view> arguments;
    const char* error;
  } cases[] = {
      {{"--nope"}, "The following argument was not expected: --nope"},
      {{"--rate"}, "--rate: 1 required X missing"},
      {{"--rate", "fast"}, "Could not convert: --rate = fast"},
      {{"--data-port", "70000"}, "Could not convert: --data-port = 70000"},
      {{"--peaks-loss", "1.5"}, "--peaks-loss: 1.5 is not a probability in [0, 1]"},
      {{"--reply-loss", "often"}, "--reply-loss: 'often' is not a number"},
      {{"--product", "toaster"}, "--product: 'toaster' is no product"},
      {{"--state", "asleep"}, "--state: 'asleep' is no sensor state"},
      {{"--fpga-version", "4.1"}, "--fpga-version: '4.1' is not a version a.b.c"},
      {{"--fpga-version", "4.1.256"}, "--fpga-version: '4.1.256' is not a version a.b.c"},
      {{"--linescan=maybe"}, "Could not convert: --linescan = maybe"},
      {{"stray"}, "The following argument was not expected: stray"},
      {{"--loop"}, "--loop needs --replay FILE"},
      {{"--replay"}, "--replay: 1 required FILE missing"},
      {{"--fps", "25"}, "power-on settings: frame_rate 25 fps out of valid range [1, 20]"},
      {{"--ego-velocity", "2,0"}, "--ego-velocity: '2,0' is not a velocity VX,VY,VZ"},
      {{"--ego-velocity=1,2,3,4"}, "--ego-velocity: '1,2,3,4' is not a velocity VX,VY,VZ"},
      {{"--ego-velocity", "1,,3"}, "--ego-velocity: '1,,3' is not a velocity VX,VY,VZ"},
      {{"--ego-velocity", "nan,0,0"}, "--ego-velocity: 'nan,0,0' is not a velocity VX,VY,VZ"},
      {{"--ego-velocity", "1e39,0,0"}, "--ego-velocity: '1e39,0,0' is not a velocity VX,VY,VZ"},
      {{"--power-cycle-at", "soon"}, "--power-cycle-at: 'soon' is not a list of times S[,S...]"},
      {{"--power-cycle-at", "1,,2"}, "--power-cycle-at: '1,,2' is not a list of times S[,S...]"},
      {{"--power-cycle-at", "1,"}, "--power-cycle-at: '1,' is not a list of times S[,S...]"},
      {{"--power-cycle-at", "-1"}, "--power-cycle-at: '-1' is not a list of times S[,S...]"},
      {{"--power-cycle-at=nan"}, "--power-cycle-at: 'nan' is not a list of times S[,S...]"},
      {{"--power-cycle-at", "2s"}, "--power-cycle-at: '2s' is not a list of times S[,S...]"},
      {{"--power-off-seconds", "-0.5"}, "--power-off-seconds: '-0.5' is not a duration of 0 to 86400 seconds"},
      {{"--power-off-seconds", "86401"}, "--power-off-seconds: '86401' is not a duration of 0 to 86400 seconds"},
      {{"--power-off-seconds=inf"}, "--power-off-seconds: 'inf' is not a duration of 0 to 86400 seconds"},
      {{"--power-off-seconds"}, "--power-off-seconds: 1 required S missing"},
      {{"--blackout-at", "5"}, "--blackout-at: '5' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", "5:"}, "--blackout-at: '5:' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", ":2"}, "--blackout-at: ':2' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", "1:2:3"}, "--blackout-at: '1:2:3' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", "1:2,"}, "--blackout-at: '1:2,' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", "1:-2"}, "--blackout-at: '1:-2' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
      {{"--blackout-at", "-1:2"}, "--blackout-at: '-1:2' is not a list of blackouts S:SECONDS[,S:SECONDS...]"},
  };
  // The cases fix these rules. A version needs three parts, and a part of 256 is refused. A
  // velocity needs three finite parts, so nan and 1e39, beyond float range, are refused. Times
  // must be non-negative, finite plain numbers, with no suffix, no empty item and no trailing
  // comma. Power-off time must lie in 0 to 86400 s inclusive. Each blackout has exactly one ':'
  // with a non-negative number on each side.
  for (const auto& c : cases) {
    const auto line = parse_command_line(std::vector<std::string_view>(c.arguments));
    ASSERT_FALSE(line.has_value()) << c.error;
    EXPECT_EQ(line.error().to_string(), c.error);
  }
}

TEST(CommandLine, HelpNamesEveryOption) {
  // Only the presence of each option name in the help text is checked, not its description.
  const std::string help = usage_text();
  for (const char* option : {"--control",
                             "--data-port",
                             "--push-to",
                             "--allow-external",
                             "--rate",
                             "--state",
                             "--product",
                             "--serial",
                             "--drift-ppm",
                             "--target-speed",
                             "--ego-velocity",
                             "--covered-window",
                             "--peaks-loss",
                             "--heartbeat-reorder",
                             "--reply-loss",
                             "--reply-delay",
                             "--late-announce",
                             "--seed",
                             "--stop-heartbeats-after",
                             "--restart-every",
                             "--power-cycle-at",
                             "--power-off-seconds",
                             "--blackout-at",
                             "--duration",
                             "--replay",
                             "--loop"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace quelto::stelor_sim
