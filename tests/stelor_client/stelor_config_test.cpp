/*
 * Checks the client configuration: its one-line debug text for the defaults and for a document
 * that sets every key, that each setter reaches its own field, and that validation applies its
 * rules in a fixed order with exact messages. It also checks the warnings validation logs and
 * their log targets, and loading the same documents from a file and from a text, including the
 * error and the error-level record for each failure. The fixture writes every document to a new
 * numbered file in a temporary directory and counts captured records by level, target and message.
 * Validation stops at the first failing rule, so a test that wants a later message must first mend
 * every rule ahead of it.
 */
#include "stelor_client/stelor_config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "logging_utils/float_text.h"
#include "logging_utils/log_capture.h"
#include "support/temp_dir.h"

namespace quelto::stelor_client {
namespace {

using logging_utils::Level;
using logging_utils::LogCapture;

// The default configuration as debug_text renders it on one line. Optional fields show as None or
// Some(value), whole floats keep a trailing .0, strings are quoted, and the transport is named by
// its variant.
constexpr std::string_view kDefaultText =
    "StelorConfig { receiver: ReceiverConfig { multicast: MulticastReceiverConfig { bind_addr: \"0.0.0.0:5678\", "
    "group_addr: \"239.255.48.84\", interface_addr: \"192.168.1.100\" }, batch_size: 32, recv_buffer_size: 4096, "
    "channel_capacity: 1024, use_msg_timestamp: true, accept_any_sender: false }, dsp: DspConfig { vel_corr_factor: 1.0, "
    "bandwidth_hz: None, "
    "elevation_fov_deg: 30.0, peak_combine: PeakCombineConfig { twin_only: false, cluster_min_size: 1, "
    "beat_thresh_hz: None, beat_outlier_removal: true, snr_pre_threshold_enabled: true, snr_pre_threshold_max_db: "
    "13.0, snr_pre_threshold_min_db: 10.0, snr_pre_threshold_slope_db_per_hz: 6e-7 } }, rd_outlier: "
    "RdOutlierConfig { range_thresh_min_m: 0.1, range_thresh_max_m: 0.4, doppler_thresh_min_mps: 0.08, "
    "doppler_thresh_max_mps: 0.2, ref_range_m: 150.0 }, bounds: BoundsConfig { range_min: None, range_max: None, "
    "doppler_min: None, doppler_max: None, azimuth_deg_min: None, azimuth_deg_max: None, elevation_deg_min: None, "
    "elevation_deg_max: None }, spatial_filter: SpatialOutlierConfig { enabled: true, min_valid_neighbors: 1, "
    "point_cluster_size: 1, support_threshold: 1.0 }, frame_assembler: FrameAssemblerConfig { diagnostic_mode: false "
    "}, eval: EvalConfig { enabled: false, report_dir: \"./reports\" }, sdl: SdlConfig { target_addr: "
    "\"192.168.1.128:1234\", timeout_sec: 5.0, max_retries: 5 }, session: SessionConfig { "
    "restore_state_after_reset: true, silence_frames: 10 }, observer_only: false, stream_transport: Unicast }";

// Every key away from its default.
constexpr std::string_view kEveryKeyDocument = R"({
  "receiver": {
    "multicast": {"bind_addr": "127.0.0.1:7000", "group_addr": "239.1.2.3", "interface_addr": "127.0.0.1"},
    "batch_size": 64, "recv_buffer_size": 2048, "channel_capacity": 20, "use_msg_timestamp": false,
    "accept_any_sender": true
  },
  "dsp": {
    "vel_corr_factor": 0.5, "bandwidth_hz": 2e9, "elevation_fov_deg": 20,
    "peak_combine": {
      "twin_only": true, "cluster_min_size": 3, "beat_thresh_hz": 1.5e6, "beat_outlier_removal": false,
      "snr_pre_threshold_enabled": false, "snr_pre_threshold_max_db": 12.5, "snr_pre_threshold_min_db": 9.5,
      "snr_pre_threshold_slope_db_per_hz": 1e-6
    }
  },
  "rd_outlier": {"range_thresh_min_m": 0.2, "range_thresh_max_m": 0.5, "doppler_thresh_min_mps": 0.1,
                 "doppler_thresh_max_mps": 0.3, "ref_range_m": 100},
  "bounds": {"range_min": 1, "range_max": 80, "doppler_min": -5, "doppler_max": 5, "azimuth_deg_min": -30,
             "azimuth_deg_max": 30, "elevation_deg_min": -10, "elevation_deg_max": 10},
  "spatial_filter": {"enabled": false, "min_valid_neighbors": 2, "point_cluster_size": 3, "support_threshold": 0.5},
  "frame_assembler": {"diagnostic_mode": true},
  "eval": {"enabled": true, "report_dir": "/tmp/\"reports\""},
  "sdl": {"target_addr": "127.0.0.1:1234", "timeout_sec": 2.5, "max_retries": 3},
  "session": {"restore_state_after_reset": false, "silence_frames": 25},
  "observer_only": true,
  "stream_transport": "multicast"
})";

// The debug text of the every-key document. Integer values read into float fields gain .0, such as
// 20 to 20.0 and 100 to 100.0. 2e9 prints as Some(2000000000.0). The quotes inside report_dir are
// escaped again in the rendering.
constexpr std::string_view kEveryKeyText =
    "StelorConfig { receiver: ReceiverConfig { multicast: MulticastReceiverConfig { bind_addr: \"127.0.0.1:7000\", "
    "group_addr: \"239.1.2.3\", interface_addr: \"127.0.0.1\" }, batch_size: 64, recv_buffer_size: 2048, "
    "channel_capacity: 20, use_msg_timestamp: false, accept_any_sender: true }, dsp: DspConfig { vel_corr_factor: 0.5, "
    "bandwidth_hz: "
    "Some(2000000000.0), elevation_fov_deg: 20.0, peak_combine: PeakCombineConfig { twin_only: true, "
    "cluster_min_size: 3, beat_thresh_hz: Some(1500000.0), beat_outlier_removal: false, snr_pre_threshold_enabled: "
    "false, snr_pre_threshold_max_db: 12.5, snr_pre_threshold_min_db: 9.5, snr_pre_threshold_slope_db_per_hz: 1e-6 } "
    "}, rd_outlier: RdOutlierConfig { range_thresh_min_m: 0.2, range_thresh_max_m: 0.5, doppler_thresh_min_mps: 0.1, "
    "doppler_thresh_max_mps: 0.3, ref_range_m: 100.0 }, bounds: BoundsConfig { range_min: Some(1.0), range_max: "
    "Some(80.0), doppler_min: Some(-5.0), doppler_max: Some(5.0), azimuth_deg_min: Some(-30.0), azimuth_deg_max: "
    "Some(30.0), elevation_deg_min: Some(-10.0), elevation_deg_max: Some(10.0) }, spatial_filter: "
    "SpatialOutlierConfig { enabled: false, min_valid_neighbors: 2, point_cluster_size: 3, support_threshold: 0.5 }, "
    "frame_assembler: FrameAssemblerConfig { diagnostic_mode: true }, eval: EvalConfig { enabled: true, report_dir: "
    "\"/tmp/\\\"reports\\\"\" }, sdl: SdlConfig { target_addr: \"127.0.0.1:1234\", timeout_sec: 2.5, max_retries: 3 "
    "}, session: SessionConfig { restore_state_after_reset: false, silence_frames: 25 }, observer_only: true, "
    "stream_transport: Multicast }";

// Logged by validation on the stelor_config target when observer_only is set with
// use_msg_timestamp on. It does not fail validation.
const std::string kObserverWarning =
    "observer_only with receiver.use_msg_timestamp on — frame timestamps come from the FPGA clock, which is only "
    "host-aligned while a primary (non-observer) client runs time-sync. Run a primary client alongside, or turn off "
    "use_msg_timestamp to stamp on the host.";
// Logged on the DSP configuration's target when cluster_min_size exceeds 14 while beat outlier
// removal is on. Validation still passes.
const std::string kClusterWarning =
    "peak_combine.cluster_min_size=15 exceeds max reachable neighbor count (14); all channels will fail the inlier "
    "threshold with beat_outlier_removal=true";

class StelorConfigTest : public ::testing::Test {
 protected:
  // The document written to a fresh file; returns the file's path.
  std::string write(std::string_view text) {
    // The counter gives each write its own name, config0.json, config1.json and so on, so no
    // document overwrites another one in the same test.
    const std::string path = dir_.file("config" + std::to_string(files_++) + ".json");
    // Binary mode writes the bytes unchanged, including the invalid UTF-8 and the oversized text.
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Counts records equal in level, target and message all three. Each match adds the bool as 1.
  std::size_t records_on(Level level, std::string_view target, std::string_view message) const {
    std::size_t count = 0;
    for (const auto& record : capture_.records()) {
      count += record.level == level && record.target == target && record.message == message;
    }
    return count;
  }

  test_support::TempDir dir_;
  int files_ = 0;
  LogCapture capture_;
};

TEST_F(StelorConfigTest, DefaultsRenderOnOneLine) {
  const StelorConfig config;
  // The whole rendering is compared at once, so any change to a default, a field's order or the
  // number format shows up here.
  EXPECT_EQ(config.debug_text(), kDefaultText);
  // The defaults pass every validation rule.
  EXPECT_TRUE(config.validate().has_value());
  // The endpoint's own default joins on any interface; the configuration's names the sensor network's host.
  EXPECT_EQ(udp_base::MulticastReceiverConfig{}.interface_addr, "0.0.0.0");
  EXPECT_EQ(config.receiver.multicast.interface_addr, "192.168.1.100");
}

TEST_F(StelorConfigTest, EveryKeyIsReadIntoItsField) {
  // Loading by file path runs validation too: the result is only present if the document passed.
  const auto loaded = StelorConfig::from_json(write(kEveryKeyDocument));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  // One comparison covers every field at once, since the document gives each key a value away from
  // its default.
  EXPECT_EQ(loaded->debug_text(), kEveryKeyText);
  EXPECT_EQ(loaded->stream_transport, StreamTransport::Multicast);
  // The empty capture also shows the every-key document raises no cluster warning:
  // cluster_min_size 3 is within reach.
  EXPECT_TRUE(capture_.records().empty());  // observer_only with host time: nothing to warn about
}

// Each setter's value matches the every-key document's, so equal debug texts prove each setter and
// each key reach the same field.
TEST_F(StelorConfigTest, EverySetterSetsItsField) {
  StelorConfig config;
  config.set_bind_addr("127.0.0.1:7000");
  config.set_group_addr("239.1.2.3");
  config.set_interface_addr("127.0.0.1");
  config.set_batch_size(64);
  config.set_recv_buffer_size(2048);
  config.set_receiver_channel_capacity(20);
  config.set_use_msg_timestamp(false);
  config.set_accept_any_sender(true);
  config.set_vel_corr_factor(0.5f);
  config.set_bandwidth_hz(2e9f);
  config.set_elevation_fov_deg(20.0f);
  config.set_peak_combine_twin_only(true);
  config.set_peak_combine_cluster_min_size(3);
  config.set_peak_combine_beat_thresh_hz(1.5e6f);
  config.set_peak_combine_beat_outlier_removal(false);
  config.set_peak_combine_snr_pre_threshold_enabled(false);
  config.set_peak_combine_snr_pre_threshold_max_db(12.5f);
  config.set_peak_combine_snr_pre_threshold_min_db(9.5f);
  config.set_peak_combine_snr_pre_threshold_slope_db_per_hz(1e-6f);
  config.set_rd_outlier_range_thresh_min_m(0.2f);
  config.set_rd_outlier_range_thresh_max_m(0.5f);
  config.set_rd_outlier_doppler_thresh_min_mps(0.1f);
  config.set_rd_outlier_doppler_thresh_max_mps(0.3f);
  config.set_rd_outlier_ref_range_m(100.0f);
  config.set_range_min(1.0f);
  config.set_range_max(80.0f);
  config.set_doppler_min(-5.0f);
  config.set_doppler_max(5.0f);
  config.set_azimuth_deg_min(-30.0f);
  config.set_azimuth_deg_max(30.0f);
  config.set_elevation_deg_min(-10.0f);
  config.set_elevation_deg_max(10.0f);
  config.set_spatial_filter_enabled(false);
  config.set_spatial_min_valid_neighbors(2);
  config.set_spatial_point_cluster_size(3);
  config.set_spatial_support_threshold(0.5f);
  config.set_diagnostic_mode(true);
  // Sets eval.enabled: the setter's name differs from the field it writes.
  config.set_eval_mode(true);
  config.set_report_dir("/tmp/\"reports\"");
  // Writes sdl.target_addr, which validation messages call fpga.target_addr.
  config.set_fpga_target_addr("127.0.0.1:1234");
  config.set_sdl_timeout_sec(2.5f);
  config.set_sdl_max_retries(3);
  config.set_restore_state_after_reset(false);
  config.set_silence_frames(25);
  config.set_observer_only(true);
  config.set_stream_transport(StreamTransport::Multicast);
  EXPECT_EQ(config.debug_text(), kEveryKeyText);
}

TEST_F(StelorConfigTest, SetterSemantics) {
  StelorConfig config;
  // A nonzero threshold is stored as given.
  config.set_peak_combine_beat_thresh_hz(2.0e6f);
  EXPECT_EQ(config.dsp.peak_combine.beat_thresh_hz, 2.0e6f);
  // Zero clears the optional, leaving the threshold unset rather than holding zero.
  config.set_peak_combine_beat_thresh_hz(0.0f);
  EXPECT_FALSE(config.dsp.peak_combine.beat_thresh_hz.has_value());
  // A negative value is kept, not cleared; only validation refuses it.
  config.set_peak_combine_beat_thresh_hz(-3.0f);
  EXPECT_EQ(config.dsp.peak_combine.beat_thresh_hz, -3.0f);
  // Negative zero compares equal to zero, so it too clears the threshold.
  config.set_peak_combine_beat_thresh_hz(-0.0f);
  EXPECT_FALSE(config.dsp.peak_combine.beat_thresh_hz.has_value());

  // An override and a bound are always set, 0.0 included.
  config.set_bandwidth_hz(0.0f);
  EXPECT_EQ(config.dsp.bandwidth_hz, 0.0f);
  config.set_range_min(0.0f);
  EXPECT_EQ(config.bounds.range_min, 0.0f);

  // Setters check nothing; validation reports what they let through.
  StelorConfig invalid;
  invalid.set_sdl_timeout_sec(std::nanf(""));
  // The largest uint64 is stored as given. The message below prints it in full.
  invalid.set_batch_size(std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(std::isnan(invalid.sdl.timeout_sec));
  // The batch-size rule comes before the timeout rule, so the NaN timeout is reported only once
  // the batch size is back in range.
  EXPECT_EQ(invalid.validate().error().to_string(), "batch_size must be at most 1024, got 18446744073709551615");
  invalid.set_batch_size(32);
  EXPECT_EQ(invalid.validate().error().to_string(), "invalid sdl.timeout_sec: NaN (must be finite, > 0, and <= 30)");
}

// Every rule fails at first; each step mends the failing one and the next
// rule in line reports.
TEST_F(StelorConfigTest, ValidationReportsTheFirstFailingRuleInOrder) {
  StelorConfig config;
  // Every value below breaks a different rule. The two-neighbour rules and the target address are
  // broken too, so the whole chain of messages can be walked.
  config.set_batch_size(1);
  config.set_recv_buffer_size(0);
  config.set_receiver_channel_capacity(0);
  config.set_bandwidth_hz(1.0f);
  config.set_elevation_fov_deg(180.0f);
  config.set_peak_combine_beat_thresh_hz(-1.0f);
  config.set_peak_combine_snr_pre_threshold_max_db(std::nanf(""));
  config.set_peak_combine_snr_pre_threshold_slope_db_per_hz(-1.0f);
  config.set_rd_outlier_range_thresh_min_m(0.0f);
  config.set_rd_outlier_ref_range_m(std::numeric_limits<float>::infinity());
  config.set_rd_outlier_doppler_thresh_min_mps(0.3f);
  config.set_spatial_support_threshold(-1.0f);
  config.set_spatial_min_valid_neighbors(15);
  config.set_spatial_point_cluster_size(255);
  config.set_fpga_target_addr("sensor:1234");
  config.set_sdl_timeout_sec(31.0f);

  using Fix = std::function<void(StelorConfig&)>;
  // Each step applies its change, then names the message validation must give next. Rules with a
  // floor and a ceiling report the floor first, then a value past the ceiling, then the lowest
  // accepted value. For example, recv_buffer_size goes from 0 to 70000 to 293. The order rules
  // compare a field with its partner's default, as range_thresh_max_m keeps 0.4 against a minimum
  // raised to 0.5.
  const std::pair<Fix, std::string> steps[] = {
      {[](StelorConfig&) {}, "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"},
      {[](StelorConfig& c) { c.set_batch_size(2000); }, "batch_size must be at most 1024, got 2000"},
      {[](StelorConfig& c) { c.set_batch_size(2); }, "recv_buffer_size must be at least 293 bytes, got 0"},
      {[](StelorConfig& c) { c.set_recv_buffer_size(70000); },
       "recv_buffer_size must be at most 65536 bytes, got 70000"},
      {[](StelorConfig& c) { c.set_recv_buffer_size(293); },
       "channel_capacity must be at least 1 (a channel of capacity 0 cannot be made), got 0"},
      {[](StelorConfig& c) { c.set_receiver_channel_capacity(2000); },
       "channel_capacity must be at most 1024, got 2000"},
      {[](StelorConfig& c) { c.set_receiver_channel_capacity(1); },
       "Invalid bandwidth 1 Hz. Must be in range [0.5 GHz, 10 GHz]"},
      {[](StelorConfig& c) { c.set_bandwidth_hz(1e10f); }, "Invalid elevation_fov_deg 180. Must be in range (0, 180)"},
      {[](StelorConfig& c) { c.set_elevation_fov_deg(179.5f); },
       "peak_combine.beat_thresh_hz must be finite and > 0, got -1"},
      {[](StelorConfig& c) { c.set_peak_combine_beat_thresh_hz(2e6f); },
       "peak_combine.snr_pre_threshold_* fields must all be finite (got max=NaN, min=10, slope=-1)"},
      {[](StelorConfig& c) { c.set_peak_combine_snr_pre_threshold_max_db(5.0f); },
       "peak_combine.snr_pre_threshold_max_db (5) must be >= snr_pre_threshold_min_db (10)"},
      {[](StelorConfig& c) { c.set_peak_combine_snr_pre_threshold_max_db(10.0f); },
       "peak_combine.snr_pre_threshold_slope_db_per_hz must be >= 0, got -1"},
      {[](StelorConfig& c) { c.set_peak_combine_snr_pre_threshold_slope_db_per_hz(0.0f); },
       "rd_outlier.range_thresh_min_m must be finite and > 0, got 0"},
      {[](StelorConfig& c) { c.set_rd_outlier_range_thresh_min_m(0.5f); },
       "rd_outlier.ref_range_m must be finite and > 0, got inf"},
      {[](StelorConfig& c) { c.set_rd_outlier_ref_range_m(150.0f); },
       "rd_outlier.range_thresh_max_m (0.4) must be >= range_thresh_min_m (0.5)"},
      {[](StelorConfig& c) { c.set_rd_outlier_range_thresh_min_m(0.4f); },
       "rd_outlier.doppler_thresh_max_mps (0.2) must be >= doppler_thresh_min_mps (0.3)"},
      {[](StelorConfig& c) { c.set_rd_outlier_doppler_thresh_min_mps(0.2f); },
       "spatial_filter.support_threshold must be finite and >= 0, got -1"},
      {[](StelorConfig& c) { c.set_spatial_support_threshold(0.0f); },
       "spatial_filter.min_valid_neighbors (15) exceeds the maximum reachable neighbor count (14); every point would "
       "be rejected"},
      {[](StelorConfig& c) { c.set_spatial_min_valid_neighbors(14); },
       "spatial_filter.point_cluster_size (255) exceeds the maximum reachable neighbor count (14); every point would "
       "be rejected"},
      {[](StelorConfig& c) { c.set_spatial_point_cluster_size(14); },
       "invalid fpga.target_addr: 'sensor:1234' (expected ip:port format)"},
      {[](StelorConfig& c) { c.set_fpga_target_addr("127.0.0.1:1234"); },
       "invalid sdl.timeout_sec: 31 (must be finite, > 0, and <= 30)"},
  };
  // The changes accumulate: each runs on the configuration left by all the steps before it.
  for (const auto& [fix, message] : steps) {
    fix(config);
    const auto checked = config.validate();
    ASSERT_FALSE(checked.has_value()) << message;
    EXPECT_EQ(checked.error().to_string(), message);
    // Validation errors are single messages with no nested cause, unlike file and parse errors.
    EXPECT_EQ(checked.error().cause(), nullptr);
  }
  // 30 itself is accepted, so the timeout's upper bound is inclusive and the configuration is now
  // valid.
  config.set_sdl_timeout_sec(30.0f);
  EXPECT_TRUE(config.validate().has_value());
}

TEST_F(StelorConfigTest, NoFloatRuleLetsNaNOrAnInfinityThrough) {
  // The default slope is formatted with the same function the messages use, so expected texts
  // follow its number format.
  const std::string slope = float_text(StelorConfig{}.dsp.peak_combine.snr_pre_threshold_slope_db_per_hz);
  // Pairs a float setter, called through a member pointer, with the message its field's rule
  // gives. The three SNR fields share one message that prints all three values.
  const struct Case {
    void (StelorConfig::*set)(float);
    std::string message;  // {} stands for the value
  } cases[] = {
      {&StelorConfig::set_bandwidth_hz, "Invalid bandwidth {} Hz. Must be in range [0.5 GHz, 10 GHz]"},
      {&StelorConfig::set_elevation_fov_deg, "Invalid elevation_fov_deg {}. Must be in range (0, 180)"},
      {&StelorConfig::set_peak_combine_beat_thresh_hz, "peak_combine.beat_thresh_hz must be finite and > 0, got {}"},
      {&StelorConfig::set_peak_combine_snr_pre_threshold_max_db,
       "peak_combine.snr_pre_threshold_* fields must all be finite (got max={}, min=10, slope=" + slope + ")"},
      {&StelorConfig::set_peak_combine_snr_pre_threshold_min_db,
       "peak_combine.snr_pre_threshold_* fields must all be finite (got max=13, min={}, slope=" + slope + ")"},
      {&StelorConfig::set_peak_combine_snr_pre_threshold_slope_db_per_hz,
       "peak_combine.snr_pre_threshold_* fields must all be finite (got max=13, min=10, slope={})"},
      {&StelorConfig::set_rd_outlier_range_thresh_min_m,
       "rd_outlier.range_thresh_min_m must be finite and > 0, got {}"},
      {&StelorConfig::set_rd_outlier_range_thresh_max_m,
       "rd_outlier.range_thresh_max_m must be finite and > 0, got {}"},
      {&StelorConfig::set_rd_outlier_doppler_thresh_min_mps,
       "rd_outlier.doppler_thresh_min_mps must be finite and > 0, got {}"},
      {&StelorConfig::set_rd_outlier_doppler_thresh_max_mps,
       "rd_outlier.doppler_thresh_max_mps must be finite and > 0, got {}"},
      {&StelorConfig::set_rd_outlier_ref_range_m, "rd_outlier.ref_range_m must be finite and > 0, got {}"},
      {&StelorConfig::set_spatial_support_threshold,
       "spatial_filter.support_threshold must be finite and >= 0, got {}"},
      {&StelorConfig::set_sdl_timeout_sec, "invalid sdl.timeout_sec: {} (must be finite, > 0, and <= 30)"},
  };
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Thirteen setters, each given NaN and both infinities, make 39 configurations, each changed in
  // only one field.
  for (const Case& c : cases) {
    for (const float value : {std::nanf(""), kInfinity, -kInfinity}) {
      StelorConfig config;
      config.set_fpga_target_addr("127.0.0.1:1234");
      (config.*c.set)(value);
      std::string expected = c.message;
      // The first {} is replaced by the value as the messages print it, for example NaN or inf.
      expected.replace(expected.find("{}"), 2, float_text(value));
      const auto checked = config.validate();
      ASSERT_FALSE(checked.has_value()) << expected;
      EXPECT_EQ(checked.error().to_string(), expected);
    }
  }
}

TEST_F(StelorConfigTest, WarningsGoToTheirTargetsAndPass) {
  StelorConfig config;
  // 15 is one over the 14 reachable neighbours, which only warns. Observer-only with the default
  // message timestamps also only warns.
  config.set_peak_combine_cluster_min_size(15);
  config.set_observer_only(true);
  EXPECT_TRUE(config.validate().has_value());
  EXPECT_EQ(records_on(Level::Warn, "stelor_dsp::dsp_config", kClusterWarning), 1u);
  EXPECT_EQ(records_on(Level::Warn, "stelor_client::stelor_config", kObserverWarning), 1u);
  // Exactly the two warnings, and nothing else was logged.
  EXPECT_EQ(capture_.records().size(), 2u);

  // Host timestamps leave an observer nothing to warn about.
  capture_.clear();
  config.set_use_msg_timestamp(false);
  config.set_accept_any_sender(true);
  // 14 is reachable, so the cluster warning no longer applies.
  config.set_peak_combine_cluster_min_size(14);
  EXPECT_TRUE(config.validate().has_value());
  EXPECT_TRUE(capture_.records().empty());

  // A failing rule ends the check before a later section can warn.
  config.set_use_msg_timestamp(true);
  config.set_fpga_target_addr("nowhere");
  EXPECT_FALSE(config.validate().has_value());
  EXPECT_TRUE(capture_.records().empty());
}

// Documents that load: each to the defaults changed by the setters given.
TEST_F(StelorConfigTest, DocumentsThatLoad) {
  using Change = std::function<void(StelorConfig&)>;
  struct Case {
    const char* document;
    Change change;
  };
  // Every document here must validate. Empty sections and explicit nulls for optional fields give
  // the defaults. Each range is probed at its accepted edges. Neighbour counts past 14 load while
  // the spatial filter is disabled. An IPv6 target loads only together with accept_any_sender. The
  // cluster size of 15 loads but warns.
  const Case cases[] = {
      {"{}", [](StelorConfig&) {}},
      {R"({"receiver": {}, "dsp": {"peak_combine": {}}, "rd_outlier": {}, "bounds": {}, "spatial_filter": {},
           "frame_assembler": {}, "eval": {}, "sdl": {}})",
       [](StelorConfig&) {}},
      {R"({"dsp": {}})", [](StelorConfig&) {}},
      {" \n\t{ }\n", [](StelorConfig&) {}},
      {R"({"sdl": {"timeout_sec": 2.5}})", [](StelorConfig& c) { c.set_sdl_timeout_sec(2.5f); }},
      {R"({"receiver": {"multicast": {}}})", [](StelorConfig&) {}},
      {R"({"receiver": {"multicast": {"bind_addr": "127.0.0.1:1"}}})",
       [](StelorConfig& c) { c.set_bind_addr("127.0.0.1:1"); }},
      {R"({"stream_transport": "multicast"})",
       [](StelorConfig& c) { c.set_stream_transport(StreamTransport::Multicast); }},
      {R"({"stream_transport": "unicast"})", [](StelorConfig&) {}},
      {R"({"sdl": {"timeout_sec": 30}})", [](StelorConfig& c) { c.set_sdl_timeout_sec(30.0f); }},
      {R"({"receiver": {"recv_buffer_size": 293}})", [](StelorConfig& c) { c.set_recv_buffer_size(293); }},
      {R"({"receiver": {"batch_size": 2}})", [](StelorConfig& c) { c.set_batch_size(2); }},
      {R"({"receiver": {"channel_capacity": 1}})", [](StelorConfig& c) { c.set_receiver_channel_capacity(1); }},
      {R"({"receiver": {"batch_size": 1024, "recv_buffer_size": 65536, "channel_capacity": 1024}})",
       [](StelorConfig& c) {
         c.set_batch_size(1024);
         c.set_recv_buffer_size(65536);
         c.set_receiver_channel_capacity(1024);
       }},
      {R"({"dsp": {"bandwidth_hz": 500000000}})", [](StelorConfig& c) { c.set_bandwidth_hz(5e8f); }},
      {R"({"dsp": {"bandwidth_hz": 1e10}})", [](StelorConfig& c) { c.set_bandwidth_hz(1e10f); }},
      {R"({"dsp": {"bandwidth_hz": null}})", [](StelorConfig&) {}},
      {R"({"dsp": {"elevation_fov_deg": 0.001}})", [](StelorConfig& c) { c.set_elevation_fov_deg(0.001f); }},
      {R"({"dsp": {"peak_combine": {"beat_thresh_hz": null}}})", [](StelorConfig&) {}},
      {R"({"bounds": {"range_max": null}})", [](StelorConfig&) {}},
      {R"({"spatial_filter": {"enabled": false, "min_valid_neighbors": 15, "point_cluster_size": 255}})",
       [](StelorConfig& c) {
         c.set_spatial_filter_enabled(false);
         c.set_spatial_min_valid_neighbors(15);
         c.set_spatial_point_cluster_size(255);
       }},
      {R"({"spatial_filter": {"min_valid_neighbors": 14, "support_threshold": 0}})",
       [](StelorConfig& c) {
         c.set_spatial_min_valid_neighbors(14);
         c.set_spatial_support_threshold(0.0f);
       }},
      // An IPv6 sensor is commanded; its stream is taken from any sender.
      {R"({"sdl": {"target_addr": "[::1]:1234", "max_retries": 255}, "receiver": {"accept_any_sender": true}})",
       [](StelorConfig& c) {
         c.set_fpga_target_addr("[::1]:1234");
         c.set_sdl_max_retries(255);
         c.set_accept_any_sender(true);
       }},
      {R"({"dsp": {"peak_combine": {"cluster_min_size": 15}}})",
       [](StelorConfig& c) { c.set_peak_combine_cluster_min_size(15); }},
  };
  for (const Case& c : cases) {
    StelorConfig expected;
    c.change(expected);
    // Loaded once from a file and once from the same text. Both results are compared through
    // debug_text, which renders every field.
    const auto loaded = StelorConfig::from_json(write(c.document));
    ASSERT_TRUE(loaded.has_value()) << c.document << "\n" << loaded.error().to_string();
    EXPECT_EQ(loaded->debug_text(), expected.debug_text()) << c.document;
    const auto from_text = StelorConfig::from_json_text(c.document);
    ASSERT_TRUE(from_text.has_value()) << c.document << "\n" << from_text.error().to_string();
    EXPECT_EQ(from_text->debug_text(), expected.debug_text()) << c.document;
  }
  // Only the document with the unreachable cluster size warned, once from the file and once from the text.
  EXPECT_EQ(records_on(Level::Warn, "stelor_dsp::dsp_config", kClusterWarning), 2u);
  EXPECT_EQ(capture_.records().size(), 2u);
}

// Documents that do not load, from a file and from a text: the error's text
// (`{path}` stands for the file's path; from a text, the parse failure names
// the text instead of a file), which is also logged at error level.
TEST_F(StelorConfigTest, DocumentsThatDoNotLoad) {
  struct Case {
    // A std::string so that a document can be built at run time, as the 100000-bracket one is,
    // rather than written as a literal.
    std::string document;
    const char* error;
  };
  // Parse errors carry the file prefix and the position reported by the reader. Unknown keys list
  // every key accepted at that depth, and values that do not fit are named with their expected
  // type. Validation failures carry only their rule's own message. For example, 1e39 overflows a
  // single to inf, and 499999968 is printed in its shortest form as 499999970. The nesting case
  // shows reading stops at the 129th bracket, column 129.
  const Case cases[] = {
      // Misspelt keys at every depth.
      {R"({"recevier": {}})",
       "Failed to parse config file: {path}: unknown field `recevier`, expected one of `receiver`, `dsp`, "
       "`rd_outlier`, `bounds`, `spatial_filter`, `frame_assembler`, `eval`, `sdl`, `session`, `observer_only`, "
       "`stream_transport` at line 1, column 11"},
      {"{\n  \"dsp\": {\n    \"vel_corr\": 1\n  }\n}",
       "Failed to parse config file: {path}: unknown field `vel_corr`, expected one of `vel_corr_factor`, "
       "`bandwidth_hz`, `elevation_fov_deg`, `peak_combine` at line 3, column 14"},
      {R"({"dsp": {"peak_combine": {"twin": true}}})",
       "Failed to parse config file: {path}: unknown field `twin`, expected one of `twin_only`, `cluster_min_size`, "
       "`beat_thresh_hz`, `beat_outlier_removal`, `snr_pre_threshold_enabled`, `snr_pre_threshold_max_db`, "
       "`snr_pre_threshold_min_db`, `snr_pre_threshold_slope_db_per_hz` at line 1, column 32"},
      {R"({"receiver": {"multicast": {"interface": "127.0.0.1"}}})",
       "Failed to parse config file: {path}: unknown field `interface`, expected one of `bind_addr`, `group_addr`, "
       "`interface_addr` at line 1, column 39"},
      {R"({"Sdl": {}})",
       "Failed to parse config file: {path}: unknown field `Sdl`, expected one of `receiver`, `dsp`, `rd_outlier`, "
       "`bounds`, `spatial_filter`, `frame_assembler`, `eval`, `sdl`, `session`, `observer_only`, `stream_transport` "
       "at line 1, column 6"},
      {R"({"session": {"silence": 3}})",
       "Failed to parse config file: {path}: unknown field `silence`, expected one of `restore_state_after_reset`, "
       "`silence_frames` at line 1, column 22"},
      // The transport's exact names.
      {R"({"stream_transport": "Unicast"})",
       "Failed to parse config file: {path}: unknown variant `Unicast` for `stream_transport`, expected `unicast` or "
       "`multicast` at line 1, column 19"},
      {R"({"stream_transport": 1})",
       "Failed to parse config file: {path}: invalid type for `stream_transport`: integer `1`, expected `unicast` or "
       "`multicast` at line 1, column 19"},
      // Types, ranges and null.
      {R"({"observer_only": null})",
       "Failed to parse config file: {path}: invalid type for `observer_only`: null, expected a boolean at line 1, "
       "column 16"},
      {R"({"dsp": {"vel_corr_factor": null}})",
       "Failed to parse config file: {path}: invalid type for `vel_corr_factor`: null, expected f32 at line 1, "
       "column 26"},
      {R"({"sdl": null})",
       "Failed to parse config file: {path}: invalid type: null, expected struct SdlConfig at line 1, column 6"},
      {R"({"eval": {"report_dir": null}})",
       "Failed to parse config file: {path}: invalid type for `report_dir`: null, expected a string at line 1, "
       "column 22"},
      {R"({"spatial_filter": {"min_valid_neighbors": 256}})",
       "Failed to parse config file: {path}: invalid value for `min_valid_neighbors`: integer `256`, expected u8 at "
       "line 1, column 41"},
      {R"({"sdl": {"max_retries": -1}})",
       "Failed to parse config file: {path}: invalid value for `max_retries`: integer `-1`, expected u8 at line 1, "
       "column 22"},
      {R"({"receiver": {"batch_size": 2.5}})",
       "Failed to parse config file: {path}: invalid type for `batch_size`: floating point `2.5`, expected u64 at "
       "line 1, column 26"},
      {R"({"receiver": {"batch_size": -32}})",
       "Failed to parse config file: {path}: invalid value for `batch_size`: integer `-32`, expected u64 at line 1, "
       "column 26"},
      {R"({"receiver": {"batch_size": "32"}})",
       "Failed to parse config file: {path}: invalid type for `batch_size`: string \"32\", expected u64 at line 1, "
       "column 26"},
      // Repeated keys, at the root and inside a section.
      {R"({"sdl": {}, "sdl": {}})", "Failed to parse config file: {path}: duplicate field `sdl` at line 1, column 17"},
      {R"({"sdl": {"max_retries": 1, "max_retries": 2}})",
       "Failed to parse config file: {path}: duplicate field `max_retries` at line 1, column 40"},
      // Not one JSON object.
      {"",
       "Failed to parse config file: {path}: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[]",
       "Failed to parse config file: {path}: invalid type: sequence, expected struct StelorConfig at line 1, "
       "column 1"},
      {"{} {}",
       "Failed to parse config file: {path}: parse error at line 1, column 4: syntax error while parsing "
       "value - unexpected '{'; expected end of input"},
      // Nesting no configuration has, refused before it exhausts memory or stack.
      {std::string(100000, '['),
       "Failed to parse config file: {path}: nesting deeper than 128 levels at line 1, column 129"},
      // Validation, with its own message only.
      {R"({"sdl": {"timeout_sec": 30.5}})", "invalid sdl.timeout_sec: 30.5 (must be finite, > 0, and <= 30)"},
      {R"({"sdl": {"timeout_sec": 0}})", "invalid sdl.timeout_sec: 0 (must be finite, > 0, and <= 30)"},
      {R"({"sdl": {"timeout_sec": 1e39}})", "invalid sdl.timeout_sec: inf (must be finite, > 0, and <= 30)"},
      {R"({"receiver": {"recv_buffer_size": 292}})", "recv_buffer_size must be at least 293 bytes, got 292"},
      {R"({"receiver": {"batch_size": 1}})",
       "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"},
      {R"({"receiver": {"channel_capacity": 0}})",
       "channel_capacity must be at least 1 (a channel of capacity 0 cannot be made), got 0"},
      // 499999999 rounds to 5e8 as a single; this is the largest single below it.
      {R"({"dsp": {"bandwidth_hz": 499999968}})", "Invalid bandwidth 499999970 Hz. Must be in range [0.5 GHz, 10 GHz]"},
      {R"({"dsp": {"bandwidth_hz": 1.00000006e10}})",
       "Invalid bandwidth 10000001000 Hz. Must be in range [0.5 GHz, 10 GHz]"},
      {R"({"dsp": {"elevation_fov_deg": 0}})", "Invalid elevation_fov_deg 0. Must be in range (0, 180)"},
      {R"({"rd_outlier": {"ref_range_m": 0}})", "rd_outlier.ref_range_m must be finite and > 0, got 0"},
      {R"({"spatial_filter": {"min_valid_neighbors": 15}})",
       "spatial_filter.min_valid_neighbors (15) exceeds the maximum reachable neighbor count (14); every point would "
       "be rejected"},
      {R"({"sdl": {"target_addr": "localhost:1234"}})",
       "invalid fpga.target_addr: 'localhost:1234' (expected ip:port format)"},
      // Refused at load, not at every start: the stream's sender is checked against an IPv4 address only.
      {R"({"sdl": {"target_addr": "[::1]:1234"}})",
       "sdl.target_addr '[::1]:1234' is not an IPv4 address, so the stream cannot be checked against it; set "
       "receiver.accept_any_sender to take the stream from any sender"},
      // Sizes that no process could allocate are refused, never attempted.
      {R"({"receiver": {"batch_size": 18446744073709551615}})",
       "batch_size must be at most 1024, got 18446744073709551615"},
      {R"({"receiver": {"recv_buffer_size": 18446744073709551615}})",
       "recv_buffer_size must be at most 65536 bytes, got 18446744073709551615"},
      {R"({"receiver": {"channel_capacity": 1025}})", "channel_capacity must be at most 1024, got 1025"},
      {R"({"session": {"silence_frames": 1}})", "session.silence_frames must be between 2 and 1000, got 1"},
      {R"({"session": {"silence_frames": 18446744073709551615}})",
       "session.silence_frames must be between 2 and 1000, got 18446744073709551615"},
  };
  // The prefix that marks a parse failure. Its last six characters are the {path} placeholder.
  const std::string file_failure = "Failed to parse config file: {path}";
  for (const Case& c : cases) {
    capture_.clear();
    const std::string path = write(c.document);
    std::string expected = c.error;
    std::string expected_from_text = c.error;
    // With a file, only {path} is replaced by the real path. With a text, the whole prefix becomes
    // the text's own, so "Failed to parse config file: {path}: unknown field ..." becomes "Failed
    // to parse config text: unknown field ...". Validation messages lack the prefix and stay as
    // they are for both.
    if (const auto at = expected.find(file_failure); at != std::string::npos) {
      expected.replace(at + file_failure.size() - 6, 6, path);
      expected_from_text.replace(at, file_failure.size(), "Failed to parse config text");
    }
    const auto loaded = StelorConfig::from_json(path);
    // At most 80 characters of the document are shown on failure, keeping the 100000-bracket case
    // readable.
    const std::string shown = c.document.substr(0, 80);
    ASSERT_FALSE(loaded.has_value()) << shown;
    EXPECT_EQ(loaded.error().to_string(), expected) << shown;
    // The same text as the returned error is logged exactly once, at error level, on the
    // stelor_config target.
    EXPECT_EQ(records_on(Level::Error, "stelor_client::stelor_config", expected), 1u) << shown;
    // Cleared between the file and the text load, so each load is shown to log its own single
    // record.
    capture_.clear();
    const auto from_text = StelorConfig::from_json_text(c.document);
    ASSERT_FALSE(from_text.has_value()) << shown;
    EXPECT_EQ(from_text.error().to_string(), expected_from_text) << shown;
    EXPECT_EQ(records_on(Level::Error, "stelor_client::stelor_config", expected_from_text), 1u) << shown;
  }
}

TEST_F(StelorConfigTest, ATextThatIsNotUtf8DoesNotLoad) {
  // The byte 0xFF can never appear in UTF-8, so the text is refused before any JSON parsing and no
  // position is reported.
  const auto loaded = StelorConfig::from_json_text("{\"eval\": {\"report_dir\": \"\xff\"}}");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(), "Failed to parse config text: text is not valid UTF-8");
  EXPECT_EQ(
      records_on(Level::Error, "stelor_client::stelor_config", "Failed to parse config text: text is not valid UTF-8"),
      1u);
}

TEST_F(StelorConfigTest, UnreadableFiles) {
  const std::string invalid_utf8 = write("{\"eval\": {\"report_dir\": \"\xff\"}}");
  const std::string missing = dir_.file("missing.json");
  // One byte over 1 MiB of spaces is refused with the system's file-too-large text, errno 27,
  // without being parsed.
  const std::string oversized = write(std::string(1024 * 1024 + 1, ' '));
  // Opened for reading, a FIFO would wait for a writer forever.
  const std::string fifo = dir_.file("config.fifo");
  // Created only as a path. The loader must recognise its type rather than open it and wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir_.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, "No such file or directory (os error 2)"},
      {directory, fmt::format("{:?} is a directory, not a regular file: Is a directory (os error 21)", directory)},
      {fifo, fmt::format("{:?} is a FIFO, not a regular file", fifo)},
      {"/dev/zero", "\"/dev/zero\" is a character device, not a regular file"},
      {invalid_utf8, "stream did not contain valid UTF-8"},
      {oversized, "File too large (os error 27)"},
      {std::string("config\0.json", 12), "path \"config\\x00.json\" contains a NUL byte"},
  };
  // A read failure keeps its prefix and path as the message and the reason as a separate cause.
  // The logged record joins the two with ": ".
  for (const auto& [path, cause] : cases) {
    capture_.clear();
    const auto loaded = StelorConfig::from_json(path);
    ASSERT_FALSE(loaded.has_value()) << path;
    EXPECT_EQ(loaded.error().message(), "Failed to read config file: " + path);
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_EQ(loaded.error().cause()->to_string(), cause);
    EXPECT_EQ(
        records_on(Level::Error, "stelor_client::stelor_config", "Failed to read config file: " + path + ": " + cause),
        1u);
  }
}

TEST_F(StelorConfigTest, ParseErrorsCarryTheReadersMessageAsCause) {
  const std::string path = write("{\n  \"receiver\": {\n    \"batch_size\": 4,\n  }\n}");
  const auto loaded = StelorConfig::from_json(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Failed to parse config file: " + path);
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_TRUE(loaded.error().cause()->message().starts_with("parse error at line 4, column 3"))
      << loaded.error().cause()->message();
  // The cause is the reader's message alone, so the error chain is exactly two deep.
  EXPECT_EQ(loaded.error().cause()->cause(), nullptr);
}

}  // namespace
}  // namespace quelto::stelor_client
