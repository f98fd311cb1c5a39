#pragma once
// The setters of StelorConfig as one list, so that the C and the Python
// surfaces offer exactly the same ones under the same names:
// STELOR_CONFIG_SETTERS(X) calls X(name, Kind) for each, where
// StelorConfig::set_<name> exists and Kind names the value's type: Text
// (std::string), Count (std::uint64_t), Byte (std::uint8_t), Single (float),
// Flag (bool) or Transport (StreamTransport). Each surface maps the kinds to
// its own argument types.

#define STELOR_CONFIG_SETTERS(X)                            \
  X(bind_addr, Text)                                        \
  X(group_addr, Text)                                       \
  X(interface_addr, Text)                                   \
  X(batch_size, Count)                                      \
  X(recv_buffer_size, Count)                                \
  X(receiver_channel_capacity, Count)                       \
  X(use_msg_timestamp, Flag)                                \
  X(accept_any_sender, Flag)                                \
  X(vel_corr_factor, Single)                                \
  X(bandwidth_hz, Single)                                   \
  X(elevation_fov_deg, Single)                              \
  X(peak_combine_twin_only, Flag)                           \
  X(peak_combine_cluster_min_size, Count)                   \
  X(peak_combine_beat_thresh_hz, Single)                    \
  X(peak_combine_beat_outlier_removal, Flag)                \
  X(peak_combine_snr_pre_threshold_enabled, Flag)           \
  X(peak_combine_snr_pre_threshold_max_db, Single)          \
  X(peak_combine_snr_pre_threshold_min_db, Single)          \
  X(peak_combine_snr_pre_threshold_slope_db_per_hz, Single) \
  X(rd_outlier_range_thresh_min_m, Single)                  \
  X(rd_outlier_range_thresh_max_m, Single)                  \
  X(rd_outlier_doppler_thresh_min_mps, Single)              \
  X(rd_outlier_doppler_thresh_max_mps, Single)              \
  X(rd_outlier_ref_range_m, Single)                         \
  X(range_min, Single)                                      \
  X(range_max, Single)                                      \
  X(doppler_min, Single)                                    \
  X(doppler_max, Single)                                    \
  X(azimuth_deg_min, Single)                                \
  X(azimuth_deg_max, Single)                                \
  X(elevation_deg_min, Single)                              \
  X(elevation_deg_max, Single)                              \
  X(spatial_filter_enabled, Flag)                           \
  X(spatial_min_valid_neighbors, Byte)                      \
  X(spatial_point_cluster_size, Byte)                       \
  X(spatial_support_threshold, Single)                      \
  X(diagnostic_mode, Flag)                                  \
  X(eval_mode, Flag)                                        \
  X(report_dir, Text)                                       \
  X(fpga_target_addr, Text)                                 \
  X(sdl_timeout_sec, Single)                                \
  X(sdl_max_retries, Byte)                                  \
  X(restore_state_after_reset, Flag)                        \
  X(silence_frames, Count)                                  \
  X(observer_only, Flag)                                    \
  X(stream_transport, Transport)
