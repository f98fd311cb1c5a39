#pragma once
// StelorConfig: everything that parameterises one client, as a tree of the
// sections its parts consume (receiver, DSP, filters, frame assembler,
// evaluation, SDL, the session with the sensor) plus observer-only operation
// and the stream transport.
// Built from defaults and changed by setters, or loaded from one JSON
// document in which every key is optional. Setters never check anything;
// validate() does, once at load and again when a client is constructed.
// A plain value: build and change it on one thread, then hand a copy on.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging_utils/error.h"
#include "stelor_client/eval_config.h"
#include "stelor_client/session_config.h"
#include "stelor_client/stream_transport.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_pipeline/frame_assembler.h"
#include "stelor_pipeline/outlier_config.h"
#include "stelor_receiver/receiver_config.h"
#include "stelor_sdl/sdl_config.h"

namespace quelto::stelor_client {

struct StelorConfig {
  stelor_receiver::ReceiverConfig receiver;
  stelor_dsp::DspConfig dsp;
  stelor_pipeline::RdOutlierConfig rd_outlier;
  stelor_dsp::BoundsConfig bounds;
  stelor_pipeline::SpatialOutlierConfig spatial_filter;
  stelor_pipeline::FrameAssemblerConfig frame_assembler;
  EvalConfig eval;
  stelor_sdl::SdlConfig sdl;
  SessionConfig session;
  // Receive only: no command, time sync or probe is ever sent.
  bool observer_only = false;
  // What a primary client tells the sensor; observers ignore it.
  StreamTransport stream_transport = StreamTransport::Unicast;

  // The document at `path`, validated. Errors: "Failed to read config file:
  // {path}" or "Failed to parse config file: {path}" with the cause, or the
  // first failing rule unchanged; the whole chain is also logged at error level.
  static Result<StelorConfig> from_json(std::string_view path);
  // The same from a document in memory; a text that is no valid UTF-8 or no
  // valid document fails with "Failed to parse config text" and the cause.
  static Result<StelorConfig> from_json_text(std::string_view text);

  // The first failing rule, section by section in declaration order; two
  // harmless oddities are only warned about.
  Result<void> validate() const;

  // Where the stream is taken from: the sensor's IPv4 address (from
  // sdl.target_addr), or none when receiver.accept_any_sender is set. The
  // stream is IPv4, so an IPv6 sensor address cannot vouch for it: an error.
  Result<std::optional<in_addr>> stream_sender() const;

  // The whole tree on one line: `StelorConfig { receiver: ReceiverConfig { ... }, ... }`.
  std::string debug_text() const;

  // receiver
  void set_bind_addr(std::string v) { receiver.multicast.bind_addr = std::move(v); }
  void set_group_addr(std::string v) { receiver.multicast.group_addr = std::move(v); }
  void set_interface_addr(std::string v) { receiver.multicast.interface_addr = std::move(v); }
  void set_batch_size(std::uint64_t v) { receiver.batch_size = v; }
  void set_recv_buffer_size(std::uint64_t v) { receiver.recv_buffer_size = v; }
  void set_receiver_channel_capacity(std::uint64_t v) { receiver.channel_capacity = v; }
  void set_use_msg_timestamp(bool v) { receiver.use_msg_timestamp = v; }
  void set_accept_any_sender(bool v) { receiver.accept_any_sender = v; }

  // dsp; an override, once set, stays set
  void set_vel_corr_factor(float v) { dsp.vel_corr_factor = v; }
  void set_bandwidth_hz(float v) { dsp.bandwidth_hz = v; }
  void set_elevation_fov_deg(float v) { dsp.elevation_fov_deg = v; }
  void set_peak_combine_twin_only(bool v) { dsp.peak_combine.twin_only = v; }
  void set_peak_combine_cluster_min_size(std::uint64_t v) { dsp.peak_combine.cluster_min_size = v; }
  // 0.0 clears the static threshold, so that it is derived again.
  void set_peak_combine_beat_thresh_hz(float v) {
    dsp.peak_combine.beat_thresh_hz = v != 0.0f ? std::optional<float>(v) : std::nullopt;
  }
  void set_peak_combine_beat_outlier_removal(bool v) { dsp.peak_combine.beat_outlier_removal = v; }
  void set_peak_combine_snr_pre_threshold_enabled(bool v) { dsp.peak_combine.snr_pre_threshold_enabled = v; }
  void set_peak_combine_snr_pre_threshold_max_db(float v) { dsp.peak_combine.snr_pre_threshold_max_db = v; }
  void set_peak_combine_snr_pre_threshold_min_db(float v) { dsp.peak_combine.snr_pre_threshold_min_db = v; }
  void set_peak_combine_snr_pre_threshold_slope_db_per_hz(float v) {
    dsp.peak_combine.snr_pre_threshold_slope_db_per_hz = v;
  }

  // rd_outlier
  void set_rd_outlier_range_thresh_min_m(float v) { rd_outlier.range_thresh_min_m = v; }
  void set_rd_outlier_range_thresh_max_m(float v) { rd_outlier.range_thresh_max_m = v; }
  void set_rd_outlier_doppler_thresh_min_mps(float v) { rd_outlier.doppler_thresh_min_mps = v; }
  void set_rd_outlier_doppler_thresh_max_mps(float v) { rd_outlier.doppler_thresh_max_mps = v; }
  void set_rd_outlier_ref_range_m(float v) { rd_outlier.ref_range_m = v; }

  // bounds; a limit, once set, stays set
  void set_range_min(float v) { bounds.range_min = v; }
  void set_range_max(float v) { bounds.range_max = v; }
  void set_doppler_min(float v) { bounds.doppler_min = v; }
  void set_doppler_max(float v) { bounds.doppler_max = v; }
  void set_azimuth_deg_min(float v) { bounds.azimuth_deg_min = v; }
  void set_azimuth_deg_max(float v) { bounds.azimuth_deg_max = v; }
  void set_elevation_deg_min(float v) { bounds.elevation_deg_min = v; }
  void set_elevation_deg_max(float v) { bounds.elevation_deg_max = v; }

  // spatial_filter
  void set_spatial_filter_enabled(bool v) { spatial_filter.enabled = v; }
  void set_spatial_min_valid_neighbors(std::uint8_t v) { spatial_filter.min_valid_neighbors = v; }
  void set_spatial_point_cluster_size(std::uint8_t v) { spatial_filter.point_cluster_size = v; }
  void set_spatial_support_threshold(float v) { spatial_filter.support_threshold = v; }

  // frame_assembler, eval
  void set_diagnostic_mode(bool v) { frame_assembler.diagnostic_mode = v; }
  void set_eval_mode(bool v) { eval.enabled = v; }
  void set_report_dir(std::string v) { eval.report_dir = std::move(v); }

  // sdl
  void set_fpga_target_addr(std::string v) { sdl.target_addr = std::move(v); }
  void set_sdl_timeout_sec(float v) { sdl.timeout_sec = v; }
  void set_sdl_max_retries(std::uint8_t v) { sdl.max_retries = v; }

  // session
  void set_restore_state_after_reset(bool v) { session.restore_state_after_reset = v; }
  void set_silence_frames(std::uint64_t v) { session.silence_frames = v; }

  // root
  void set_observer_only(bool v) { observer_only = v; }
  void set_stream_transport(StreamTransport v) { stream_transport = v; }
};

}  // namespace quelto::stelor_client
