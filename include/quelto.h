/*
 * quelto.h: the C interface of libquelto, the host-side client library of the
 * Stelor FMCW lidar. Valid C11.
 *
 * Conventions:
 * - Every function has C linkage, reports failure by its return value (a null
 *   handle, false, a negative count or a status byte) and never unwinds into
 *   the caller.
 * - Records cross the boundary by value or through caller-owned memory, with
 *   natural C alignment and little-endian byte order. No function takes
 *   ownership of caller memory.
 * - Texts going out are copied into a caller buffer (pointer and length): at
 *   most length - 1 bytes and a terminating NUL are written, nothing when the
 *   pointer is null or the length 0, and the function returns the text's full
 *   length without its NUL, so a result at or above the length means the text
 *   was cut. Texts coming in are NUL-terminated UTF-8.
 * - Status bytes are SdlStatus numbers: 0 Unknown, 1 Idle, 2 Pending,
 *   3 Applied, 4 BadFovCenterCombo, 5 InvalidParameter, 6 InvalidStateTransition,
 *   7 MissingCalibration, 8 UnableToCalibrate, 9 ParseError, 10 ApplicationError,
 *   11 FovFpsError, 12 CommandBuildFailed, 13 PreviousCommandPending,
 *   14 SendFailed, 15 Timeout, 16 MaxRetriesExceeded, 17 StreamReset,
 *   18 MessageReadyForMcu, 19 ValidMessageParsed, 20 ObserverOnly.
 */
#ifndef QUELTO_H
#define QUELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QUELTO_EXPORT __attribute__((visibility("default")))
#else
#define QUELTO_EXPORT
#endif

#ifdef __cplusplus
#define QUELTO_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
#define QUELTO_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* ---- Records ------------------------------------------------------------ */

/* One measured point, 36 bytes: exactly what frames hold and recordings store.
 * Angles in radians (positive left and up), Doppler positive moving away,
 * linear SNR, reflectance in dB. drop_reason 1 means valid. */
typedef struct PointDataV1 {
  float range_m;
  float azimuth_rad;
  float elevation_rad;
  float doppler_mps;
  float snr;
  float calibrated_reflectance;
  uint32_t timestamp_nanosecs; /* since frame start */
  uint16_t azimuth_idx;
  uint16_t elevation_idx;
  uint8_t drop_reason;
  uint8_t combine_method;
  uint16_t user_data; /* two caller-owned bytes; 0 in live frames */
} PointDataV1;

/* Everything about a frame but its points, 200 bytes. */
typedef struct QueltoFrameMeta {
  uint8_t sensor_state[154]; /* the raw heartbeat snapshot (SensorStateRawV1) */
  uint8_t host_state[21];    /* the raw host context (HostStateRawV1) */
  uint8_t state_provenance;  /* 0 unset, 1 carried, 2 stateless */
  int64_t timestamp_seconds;
  uint32_t timestamp_nanoseconds;
  uint32_t frame_index;
  uint64_t n_points;
} QueltoFrameMeta;

/* The sensor state in physical units, 256 bytes. */
typedef struct SensorStateSdl {
  uint8_t state;      /* SdlState */
  uint8_t sdl_status; /* SdlStatus */
  float frame_rate_fps;
  float hfov_deg;
  float hfov_center_deg;
  float ramp_bandwidth_ghz;
  uint8_t ramp_length; /* 0 unknown, 1 8.192 us, 2 16.384 us */
} SensorStateSdl;

typedef struct SensorStateHealth {
  uint64_t error_word;
  uint32_t hardware_health;
  uint8_t power_health;
  float velan_board_temp_c;
  float dorim_board_temp_c;
  float pic_temp_c;
  float soa_temp_c;
  float adc_temp_c;
  float fpga_temp_c;
  float ll_fom;
  float ll_fom_smoothed;
  uint16_t lo_power_mon;
} SensorStateHealth;

typedef struct SensorStateCounters {
  uint64_t total_frame_count;
  uint64_t total_ramp_count;
  uint32_t total_drops_count;
  uint8_t any_drops_sticky; /* 0 or 1 */
  uint32_t mcu_cycles_counter;
} SensorStateCounters;

typedef struct SensorStateDevice {
  uint32_t serial_number;
  uint8_t product_id;
  uint8_t fpga_version_major;
  uint8_t fpga_version_minor;
  uint8_t fpga_version_patch;
  uint8_t mcu_version_major;
  uint8_t mcu_version_minor;
  uint8_t mcu_version_patch;
} SensorStateDevice;

typedef struct SensorStateCalibration {
  int16_t encoder_azimuth_offset;
  float doppler_calibration_mirror_bias;
  float doppler_calibration_mirror_offset;
  float chirp_bandwidth_hz;
  float datum_delta_x_m;
  float datum_delta_y_m;
  float datum_delta_z_m;
  float encoder_eccentricity_coeffs[6];
  float reflectance_poly_coeffs[4];
  float reflectance_channel_scales[7];
} SensorStateCalibration;

typedef struct SensorStateDspHeader {
  int64_t timestamp_seconds;
  uint32_t timestamp_nanoseconds;
  uint8_t frame_start_toggle; /* 0 CW, 1 CCW */
} SensorStateDspHeader;

typedef struct SensorState {
  SensorStateSdl sdl;
  SensorStateHealth health;
  SensorStateCounters counters;
  SensorStateDevice device;
  SensorStateCalibration calibration;
  SensorStateDspHeader dsp_header;
  uint32_t peaks_per_frame;
  uint64_t last_heartbeat_frame; /* 0 until a heartbeat arrived */
} SensorState;

/* The host-FPGA clock agreement, 48 bytes. */
typedef struct TimeSyncState {
  uint8_t quality; /* 0 Unsynced, 1 Poor, 2 Fair, 3 Good, 4 Excellent */
  uint8_t valid;
  int64_t offset_ns; /* host - FPGA */
  int64_t round_trip_ns;
  int64_t jitter_ns;
  uint32_t sample_count;
  uint64_t age_ms;
} TimeSyncState;

/* A frame's host context, widened, 24 bytes. */
typedef struct HostStateFfi {
  int16_t state_age_frames;
  uint16_t dropped_ramps;
  uint8_t sync_valid;
  int64_t sync_offset_ns;
  uint32_t sync_jitter_ns;
  uint32_t sync_round_trip_ns;
} HostStateFfi;

/* An SDL command in physical units, 24 bytes. ramp_length is an output only:
 * commands built from this record always use the 16.384 us ramp. */
typedef struct SdlCommandFfi {
  uint8_t req_state;
  float hfov_deg;
  float hfov_center_deg;
  float frame_rate_fps;
  float ramp_bandwidth_ghz;
  uint8_t ramp_length;
} SdlCommandFfi;

/* The comms monitor's verdict on the control link, 12 bytes: probes
 * answered in time out of those in its window (the last 100). verdict: 0
 * unknown (no probes, fewer than 20 all answered, or the sensor streams and is
 * not probed), 1 lost (none answered), 2 degraded, 3 healthy (all of at least
 * 20 answered). */
typedef struct CommsHealthFfi {
  uint32_t ok_count;
  uint32_t probe_count;
  uint8_t verdict;
} CommsHealthFfi;

/* How the client's session with its sensor stands, 48 bytes: times the
 * sensor started again (a power cycle, a reboot) and fell silent during this
 * start, frames it counted while streaming that never arrived, and the ages
 * in ms of its last heartbeat and of the last event (UINT64_MAX: not yet).
 * link: 0 waiting (not heard yet), 1 connected, 2 silent (no heartbeat for
 * the configured frame periods), 3 recovering (the sensor started again and
 * its commanded state is being restored). last_event: 0 none, 1 sensor heard,
 * 2 sensor silent, 3 sensor returned (after a silence), 4 sensor reset,
 * 5 state restored, 6 restore failed. */
typedef struct SessionStateFfi {
  uint64_t resets;
  uint64_t silences;
  uint64_t frames_lost;
  uint64_t since_heard_ms;
  uint64_t last_event_age_ms;
  uint8_t link;
  uint8_t last_event;
} SessionStateFfi;

QUELTO_STATIC_ASSERT(sizeof(PointDataV1) == 36 && offsetof(PointDataV1, user_data) == 34, "PointDataV1 layout");
QUELTO_STATIC_ASSERT(sizeof(QueltoFrameMeta) == 200 && offsetof(QueltoFrameMeta, state_provenance) == 175 &&
                         offsetof(QueltoFrameMeta, timestamp_seconds) == 176 &&
                         offsetof(QueltoFrameMeta, frame_index) == 188 && offsetof(QueltoFrameMeta, n_points) == 192,
                     "QueltoFrameMeta layout");
QUELTO_STATIC_ASSERT(sizeof(SensorState) == 256 && offsetof(SensorState, health) == 24 &&
                         offsetof(SensorState, counters) == 80 && offsetof(SensorState, device) == 112 &&
                         offsetof(SensorState, calibration) == 124 && offsetof(SensorState, dsp_header) == 224 &&
                         offsetof(SensorState, peaks_per_frame) == 240 &&
                         offsetof(SensorState, last_heartbeat_frame) == 248,
                     "SensorState layout");
QUELTO_STATIC_ASSERT(sizeof(TimeSyncState) == 48 && offsetof(TimeSyncState, sample_count) == 32 &&
                         offsetof(TimeSyncState, age_ms) == 40,
                     "TimeSyncState layout");
QUELTO_STATIC_ASSERT(sizeof(HostStateFfi) == 24 && offsetof(HostStateFfi, sync_offset_ns) == 8 &&
                         offsetof(HostStateFfi, sync_round_trip_ns) == 20,
                     "HostStateFfi layout");
QUELTO_STATIC_ASSERT(sizeof(SdlCommandFfi) == 24 && offsetof(SdlCommandFfi, hfov_deg) == 4 &&
                         offsetof(SdlCommandFfi, ramp_length) == 20,
                     "SdlCommandFfi layout");
QUELTO_STATIC_ASSERT(sizeof(CommsHealthFfi) == 12 && offsetof(CommsHealthFfi, verdict) == 8, "CommsHealthFfi layout");
QUELTO_STATIC_ASSERT(sizeof(SessionStateFfi) == 48 && offsetof(SessionStateFfi, last_event_age_ms) == 32 &&
                         offsetof(SessionStateFfi, link) == 40 && offsetof(SessionStateFfi, last_event) == 41,
                     "SessionStateFfi layout");

/* ---- Frames and sensor state -------------------------------------------- */

/* Threads: these functions keep no state of their own; any thread may call
 * them, on records that no other thread writes meanwhile. */

/* The device ID ("STL-30-005", "SIM-SW") of the meta's snapshot; an unlisted
 * product byte reads as "Unknown". 0 for a null meta. */
QUELTO_EXPORT size_t quelto_frame_device_id(const QueltoFrameMeta* meta, char* buffer, size_t buffer_len);
/* The meta's host context; all zero for a null meta. */
QUELTO_EXPORT HostStateFfi quelto_frame_host_state(const QueltoFrameMeta* meta);
/* The meta's snapshot (the default snapshot for a null meta) in physical
 * units. Nothing is written when out is null. */
QUELTO_EXPORT void quelto_frame_sensor_state(const QueltoFrameMeta* meta, SensorState* out);
/* Edits the meta's snapshot to read as if the sensor had applied the command
 * (status Applied). Needs a state-carrying meta (provenance 1) and a command
 * that builds (a requestable state and settings in range); false otherwise,
 * with the meta unchanged. */
QUELTO_EXPORT bool quelto_frame_meta_with_sdl(QueltoFrameMeta* meta, uint8_t req_state, float frame_rate_fps,
                                              float hfov_deg, float hfov_center_deg, float ramp_bandwidth_ghz);
/* A stateless meta (provenance 2, no points) with the default snapshot and the
 * given identity; seconds clamp to at least 0, nanoseconds to 0..999999999.
 * False for a null out or an unlisted product id. */
QUELTO_EXPORT bool quelto_stateless_frame_meta(uint8_t product_id, uint32_t serial_number, int64_t seconds,
                                               int32_t nanoseconds, uint32_t frame_index, QueltoFrameMeta* out);
/* The meta of a synthetic frame (provenance 1, no points); an unlisted
 * product id is held as Unknown. False for a null out, a real sensor's
 * product id, or a time before the epoch or with nanoseconds of a second or
 * more. */
QUELTO_EXPORT bool quelto_synthetic_frame_meta(uint8_t product_id, int64_t seconds, uint32_t nanoseconds,
                                               uint32_t frame_index, QueltoFrameMeta* out);
/* Writes x, y, z (3 floats per point) into xyz_out. False when a pointer is null. */
QUELTO_EXPORT bool quelto_points_xyz(const PointDataV1* points, size_t count, float* xyz_out);
/* Rewrites range, azimuth and elevation of each point from x, y, z; a
 * non-finite vector or one shorter than 2^-23 m stores zeros. False when a
 * pointer is null. */
QUELTO_EXPORT bool quelto_points_set_xyz(PointDataV1* points, size_t count, const float* xyz);
/* True while the laser linearisation settles after an SDL change; false for null. */
QUELTO_EXPORT bool quelto_sensor_state_is_linearization_settling(const SensorState* state);
/* The command the state reports running: 0 and out filled, or 1 (null
 * argument, or a readback that is no valid command) with out untouched. */
QUELTO_EXPORT uint8_t sensor_state_to_sdl_command(const SensorState* state, SdlCommandFfi* out);

/* ---- Ego velocity and moving points -------------------------------------- */

/* The sensor's own linear velocity estimated from one frame's Doppler, 28
 * bytes: m/s in the sensor frame (+x forward, +y left, +z up), from the static
 * points, whose Doppler is -(unit direction . velocity); inlier_share is the
 * share of the n_points usable points (valid, finite) that agree with it,
 * residual_rms_mps their RMS disagreement. */
typedef struct QueltoEgoVelocity {
  float vx_mps;
  float vy_mps;
  float vz_mps;
  float inlier_share;
  float residual_rms_mps;
  uint32_t n_inliers;
  uint32_t n_points;
} QueltoEgoVelocity;

QUELTO_STATIC_ASSERT(sizeof(QueltoEgoVelocity) == 28 && offsetof(QueltoEgoVelocity, n_points) == 24,
                     "QueltoEgoVelocity layout");

/* The compensated radial velocity above which a point counts as moving. */
#define QUELTO_DEFAULT_MOVING_THRESHOLD_MPS 0.25f

/* Threads: as the frame functions above. */

/* Estimates the ego velocity from the valid points of points[0..count) (a
 * fixed random seed: the same points give the same estimate). 0 with out
 * filled; no estimate, with out zeroed: 1 too few valid points, 2 too little
 * spread of directions, 3 no velocity agrees with enough points; -1 for a
 * null out, or null points with a non-zero count. */
QUELTO_EXPORT int32_t quelto_points_ego_velocity(const PointDataV1* points, size_t count, QueltoEgoVelocity* out);
/* For every point, what remains of its Doppler once the ego velocity is
 * taken out (doppler + direction . velocity, NaN for an invalid point) into
 * compensated_out[i], and whether its size exceeds threshold_mps into
 * moving_out[i]. Returns the number of moving points; -1 for a null pointer
 * (points may be null with a zero count) or a threshold that is negative or
 * NaN, with nothing written. */
QUELTO_EXPORT int64_t quelto_points_motion(const PointDataV1* points, size_t count, const QueltoEgoVelocity* ego,
                                           float threshold_mps, float* compensated_out, bool* moving_out);

/* ---- Recorder ------------------------------------------------------------ */

/* Operations take the address of the caller's handle variable (null address
 * and null handle alike are bad arguments); finalize takes the handle itself
 * and frees it.
 * Threads: a handle is not used from two threads at once (finalize
 * included); the library does not lock handles. Different handles are
 * independent. */
typedef struct QueltoRecorderHandle QueltoRecorderHandle;

/* Validates and opens the first file. Every limit 0 means unlimited; sizes in
 * MiB, durations in seconds. Null on failure, with the error text in
 * error_buffer ("Output path is null or not valid UTF-8" for a bad path). */
QUELTO_EXPORT QueltoRecorderHandle* quelto_recorder_create(const char* output_path, bool timestamp_filename,
                                                           bool overwrite, uint32_t frames_per_file,
                                                           uint64_t duration_per_file, uint64_t size_per_file_mb,
                                                           uint32_t max_total_frames, uint64_t max_total_duration,
                                                           uint64_t max_total_size_mb, char* error_buffer,
                                                           size_t error_buffer_len);
/* Records the frame that meta and its n_points points describe: 0 recorded,
 * 1 recorded in a new file (split), 2 stop (a total limit is reached), -1 an
 * error, -2 a bad argument (points may be null only when n_points is 0).
 * More points than one entry holds (1,864,130) are an error. A failed write
 * (disk full) is an error that ends the recording: the file keeps every
 * frame recorded before it, and later calls return 2 without writing. */
QUELTO_EXPORT int32_t quelto_recorder_record_frame(QueltoRecorderHandle* const* recorder, const QueltoFrameMeta* meta,
                                                   const PointDataV1* points);
/* Completes the recording and frees the recorder (also on failure); false
 * for null or when the last file could not be completed. */
QUELTO_EXPORT bool quelto_recorder_finalize(QueltoRecorderHandle* recorder);
/* -1 for a bad argument. */
QUELTO_EXPORT int32_t quelto_recorder_frames_recorded(QueltoRecorderHandle* const* recorder);
QUELTO_EXPORT int32_t quelto_recorder_split_count(QueltoRecorderHandle* const* recorder);
/* The file being written; 0 for a bad argument. */
QUELTO_EXPORT size_t quelto_recorder_current_file_path(QueltoRecorderHandle* const* recorder, char* buffer,
                                                       size_t buffer_len);

/* ---- Playback ------------------------------------------------------------ */

/* As for the recorder: operations take the address of the handle variable;
 * free takes the handle. Playback from C is unpaced and does not loop.
 * Threads: a handle is not used from two threads at once (free included);
 * the library does not lock handles. Different handles are independent. */
typedef struct QueltoPlaybackHandle QueltoPlaybackHandle;

/* No file open yet. Invalid points are dropped unless kept. */
QUELTO_EXPORT QueltoPlaybackHandle* quelto_playback_create(bool keep_invalid_points);
/* Null is ignored. */
QUELTO_EXPORT void quelto_playback_free(QueltoPlaybackHandle* playback);
/* Opens a recording; on failure writes the reason and keeps the previous
 * file open. Only regular files open (a FIFO or a device is refused). */
QUELTO_EXPORT bool quelto_playback_open_file(QueltoPlaybackHandle* const* playback, const char* path,
                                             char* error_buffer, size_t error_buffer_len);
/* 1 a frame was read, 0 the recording has ended (until reset), -1 an error,
 * -2 a bad argument. */
QUELTO_EXPORT int32_t quelto_playback_next_frame(QueltoPlaybackHandle* const* playback);
/* Rewinds to the first frame, with no current frame until the next is read;
 * false for a bad argument, no file, or a seek error. */
QUELTO_EXPORT bool quelto_playback_reset(QueltoPlaybackHandle* const* playback);
/* The current frame's meta; the default meta for a bad argument or before
 * the first frame. */
QUELTO_EXPORT QueltoFrameMeta quelto_playback_frame_meta(QueltoPlaybackHandle* const* playback);
/* Copies min(capacity, n_points) points of the current frame: 0 for a zero
 * capacity, -1 for a bad argument, no frame read yet, or a null array. */
QUELTO_EXPORT int64_t quelto_playback_frame_points(QueltoPlaybackHandle* const* playback, PointDataV1* points,
                                                   size_t capacity);
/* Frames read since opening or rewinding, minus one (0 before the first). */
QUELTO_EXPORT bool quelto_playback_current_frame_index(QueltoPlaybackHandle* const* playback, uint64_t* out);
/* The current frame's time in nanoseconds since the epoch. */
QUELTO_EXPORT bool quelto_playback_current_frame_timestamp(QueltoPlaybackHandle* const* playback, uint64_t* out);
/* The version of the library that wrote the recording ("1.0.1"); true when
 * the whole text fitted, false for a bad argument or without a file. */
QUELTO_EXPORT bool quelto_playback_api_version(QueltoPlaybackHandle* const* playback, char* buffer, size_t buffer_len);

/* ---- Client configuration ------------------------------------------------ */

/* One client's configuration: every default (stelor_config_new) or a JSON
 * file (stelor_config_from_json), then changed by setters. The caller owns a
 * handle until stelor_config_free; stelor_client_new copies it, so it may be
 * freed right after. Setters never check a value (the client does when it is
 * created); each sets the field of the same name, so that
 * stelor_config_set_fpga_target_addr sets sdl.target_addr. A null handle
 * makes a setter a no-op, and so does a null or non-UTF-8 text; other texts
 * are copied.
 * Threads: a handle is not used from two threads at once. */
typedef struct StelorConfigHandle StelorConfigHandle;

/* A configuration holding every default. */
QUELTO_EXPORT StelorConfigHandle* stelor_config_new(void);
/* The configuration in the JSON file at path, checked; null on any failure,
 * which is logged (a null or non-UTF-8 path too). */
QUELTO_EXPORT StelorConfigHandle* stelor_config_from_json(const char* path);
/* Null is ignored. */
QUELTO_EXPORT void stelor_config_free(StelorConfigHandle* config);
/* Receiver: the stream's bind address ("ip:port"), multicast group and
 * interface, messages per batch, bytes per datagram buffer, batches queued,
 * and sensor rather than host time stamps. */
QUELTO_EXPORT void stelor_config_set_bind_addr(StelorConfigHandle* config, const char* v);
QUELTO_EXPORT void stelor_config_set_group_addr(StelorConfigHandle* config, const char* v);
QUELTO_EXPORT void stelor_config_set_interface_addr(StelorConfigHandle* config, const char* v);
QUELTO_EXPORT void stelor_config_set_batch_size(StelorConfigHandle* config, size_t v);
QUELTO_EXPORT void stelor_config_set_recv_buffer_size(StelorConfigHandle* config, size_t v);
QUELTO_EXPORT void stelor_config_set_receiver_channel_capacity(StelorConfigHandle* config, size_t v);
QUELTO_EXPORT void stelor_config_set_use_msg_timestamp(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_accept_any_sender(StelorConfigHandle* config, bool v);
/* DSP and peak combining; bandwidth_hz, once set, stays set, and a beat
 * threshold of 0 derives it again. */
QUELTO_EXPORT void stelor_config_set_vel_corr_factor(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_bandwidth_hz(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_elevation_fov_deg(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_peak_combine_twin_only(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_peak_combine_cluster_min_size(StelorConfigHandle* config, size_t v);
QUELTO_EXPORT void stelor_config_set_peak_combine_beat_thresh_hz(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_peak_combine_beat_outlier_removal(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_peak_combine_snr_pre_threshold_enabled(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_peak_combine_snr_pre_threshold_max_db(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_peak_combine_snr_pre_threshold_min_db(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_peak_combine_snr_pre_threshold_slope_db_per_hz(StelorConfigHandle* config,
                                                                                    float v);
/* Range-Doppler tolerances of the filters. */
QUELTO_EXPORT void stelor_config_set_rd_outlier_range_thresh_min_m(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_rd_outlier_range_thresh_max_m(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_rd_outlier_doppler_thresh_min_mps(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_rd_outlier_doppler_thresh_max_mps(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_rd_outlier_ref_range_m(StelorConfigHandle* config, float v);
/* Point limits in metres, m/s and degrees; a limit, once set, stays set. */
QUELTO_EXPORT void stelor_config_set_range_min(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_range_max(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_doppler_min(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_doppler_max(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_azimuth_deg_min(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_azimuth_deg_max(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_elevation_deg_min(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_elevation_deg_max(StelorConfigHandle* config, float v);
/* Spatial outlier filter. */
QUELTO_EXPORT void stelor_config_set_spatial_filter_enabled(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_spatial_min_valid_neighbors(StelorConfigHandle* config, uint8_t v);
QUELTO_EXPORT void stelor_config_set_spatial_point_cluster_size(StelorConfigHandle* config, uint8_t v);
QUELTO_EXPORT void stelor_config_set_spatial_support_threshold(StelorConfigHandle* config, float v);
/* Frame assembler (keep dropped points), evaluation settings (kept, unused). */
QUELTO_EXPORT void stelor_config_set_diagnostic_mode(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_eval_mode(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_report_dir(StelorConfigHandle* config, const char* v);
/* SDL: the sensor's control address ("ip:port"), one command's time-out in
 * seconds and its re-sends. */
QUELTO_EXPORT void stelor_config_set_fpga_target_addr(StelorConfigHandle* config, const char* v);
QUELTO_EXPORT void stelor_config_set_sdl_timeout_sec(StelorConfigHandle* config, float v);
QUELTO_EXPORT void stelor_config_set_sdl_max_retries(StelorConfigHandle* config, uint8_t v);
/* Session: re-apply the sensor's commanded state after it started again;
 * frame periods without a heartbeat before the sensor counts as silent. */
QUELTO_EXPORT void stelor_config_set_restore_state_after_reset(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_silence_frames(StelorConfigHandle* config, uint64_t v);
/* Receive only, never send; the stream transport: 0 unicast, 1 multicast
 * (any other number is ignored). */
QUELTO_EXPORT void stelor_config_set_observer_only(StelorConfigHandle* config, bool v);
QUELTO_EXPORT void stelor_config_set_stream_transport(StelorConfigHandle* config, uint8_t v);

/* ---- Client ------------------------------------------------------------- */

/* One client of one sensor on a runtime of its own. Once started, the first
 * SIGINT, SIGTERM, SIGHUP or SIGQUIT of the process is logged and makes
 * stelor_client_is_running false instead of ending the process; while the
 * client exists such signals stay consumed, so the host polls
 * stelor_client_is_running and stops. Failures are logged at error level.
 * Frames: stelor_client_try_receive_frame moves the client's current frame
 * to the next buffered one (four are buffered; the newest are dropped when
 * the caller falls behind); stelor_client_frame_meta and
 * stelor_client_frame_points read the current frame as often as wanted.
 * Threads: a handle is not used from two threads at once (free included);
 * the library does not lock handles. Different handles are independent. */
typedef struct StelorClientFfi StelorClientFfi;

/* A client with its own copy of config, which is checked; null (logged) for
 * a null or invalid configuration. */
QUELTO_EXPORT StelorClientFfi* stelor_client_new(const StelorConfigHandle* config);
/* Stops and frees the client; logs the frame subscription's totals. Null is ignored. */
QUELTO_EXPORT void stelor_client_free(StelorClientFfi* client);
/* Starts receiving and, unless observer-only, controlling the sensor; false
 * (logged) while running, for null, or when a socket cannot be opened. */
QUELTO_EXPORT bool stelor_client_start(StelorClientFfi* client);
/* Stops everything; harmless when not started. The client may start again. */
QUELTO_EXPORT void stelor_client_stop(StelorClientFfi* client);
/* Started, not stopped, no termination signal, data path alive; false for null. */
QUELTO_EXPORT bool stelor_client_is_running(const StelorClientFfi* client);
/* True when a new frame became the current one (the previous one is
 * released); false, keeping the current frame, when none is buffered. Never waits. */
QUELTO_EXPORT bool stelor_client_try_receive_frame(StelorClientFfi* client);
/* The current frame's meta; the default meta without a frame or for null. */
QUELTO_EXPORT QueltoFrameMeta stelor_client_frame_meta(const StelorClientFfi* client);
/* Copies min(capacity, n_points) points of the current frame: 0 for a zero
 * capacity, -1 for null, no current frame, or a null array. */
QUELTO_EXPORT int64_t stelor_client_frame_points(const StelorClientFfi* client, PointDataV1* points, size_t capacity);
/* The latest heartbeat's state (last_heartbeat_frame 0 before the first);
 * false for a null argument. */
QUELTO_EXPORT bool stelor_client_get_sensor_state(const StelorClientFfi* client, SensorState* out);
/* The latest time-sync verdict (Unsynced until a measurement); false for a null argument. */
QUELTO_EXPORT bool stelor_client_get_time_sync_state(const StelorClientFfi* client, TimeSyncState* out);
/* The link's health (all zero while stopped or observer-only); false for a null argument. */
QUELTO_EXPORT bool stelor_client_get_comms_health(const StelorClientFfi* client, CommsHealthFfi* out);
/* How the session with the sensor stands (back to link 0 and no event at
 * every stop); false for a null argument. */
QUELTO_EXPORT bool stelor_client_get_session(const StelorClientFfi* client, SessionStateFfi* out);
/* Waits until a heartbeat has been received (at once if one was); false
 * (logged) after 10 s or for null. */
QUELTO_EXPORT bool stelor_client_wait_for_heartbeat(StelorClientFfi* client);
/* Starts sending an SDL command without waiting: 2 Pending (drive it with
 * stelor_client_poll_sdl), or why nothing was sent: 5 for a req_state of 16
 * or more, 6 for a state the host cannot request (only 4 Standby to
 * 8 CoolDown), 12 for settings out of range, 13 while a command is pending,
 * 20 for an observer-only client, 14 for a null argument or before start.
 * The ramp length is always 16.384 us. */
QUELTO_EXPORT uint8_t stelor_client_send_sdl(StelorClientFfi* client, const SdlCommandFfi* command);
/* 1 Idle with nothing in flight, 2 Pending, else how the last command ended
 * (3 Applied, 15 Timeout, ...); 14 for null. */
QUELTO_EXPORT uint8_t stelor_client_poll_sdl(StelorClientFfi* client);
/* As stelor_client_send_sdl, then polls every 10 ms until the command ends:
 * it ends by the configured time-out at the latest (a PointCloud request,
 * sent as Idle then PointCloud, by two). */
QUELTO_EXPORT uint8_t stelor_client_send_sdl_blocking(StelorClientFfi* client, const SdlCommandFfi* command);

/* Background-noise calibration of a started primary client with an idle
 * Stelor 30; each blocks until done and logs a failure with its whole error
 * chain. refine: 0 iterations means the default (5). */
QUELTO_EXPORT bool stelor_client_ensure_idle_for_calibration(StelorClientFfi* client);
QUELTO_EXPORT bool stelor_client_apply_default_background_noise(StelorClientFfi* client);
QUELTO_EXPORT bool stelor_client_refine_background_noise(StelorClientFfi* client, uint32_t iterations);
/* Diagnostic capture of the raw stream into `path` (UTF-8; an existing file
 * only with `overwrite`); needs diagnostic_mode and a running client. Stop
 * returns at once: the file ends at the next frame boundary. The error text
 * follows the text-buffer rule; 0 when there is no finished capture or it
 * ended well. */
QUELTO_EXPORT bool stelor_client_start_diagnostic_capture(StelorClientFfi* client, const char* path, bool overwrite);
QUELTO_EXPORT void stelor_client_stop_diagnostic_capture(StelorClientFfi* client);
QUELTO_EXPORT bool stelor_client_is_diagnostic_capturing(const StelorClientFfi* client);
QUELTO_EXPORT size_t stelor_client_diagnostic_capture_error(const StelorClientFfi* client, char* buffer,
                                                            size_t buffer_len);

/* ---- Versions and logging ----------------------------------------------- */

/* Threads: any thread may call these, at any time; logging set-ups that race
 * are taken one at a time, and the first one stays in force. */

/* The library version text ("1.0.1"). */
QUELTO_EXPORT size_t quelto_api_version_string(char* buffer, size_t buffer_len);
/* The sensor interface contract version text ("1.5.6"). */
QUELTO_EXPORT size_t quelto_interface_contract_version_string(char* buffer, size_t buffer_len);
/* Sets up logging to standard error (filter from QUELTO_LOG). Once logging is
 * set up, a further call keeps the first set-up and logs a warning. */
QUELTO_EXPORT void quelto_log_init_c(void);

/* ---- Raw UDP endpoints -------------------------------------------------- */

/* Opaque endpoint handles, owned by the caller until freed.
 * Threads: a handle is not used from two threads at once (free included);
 * the library does not lock handles. Different handles are independent. */
typedef struct UdpReceiverHandle UdpReceiverHandle;
typedef struct UdpSenderHandle UdpSenderHandle;

/* One received datagram: `data` holds `length` bytes owned by the caller
 * (release with free_buffer). An empty datagram is a success with length 0
 * and a pointer that must not be read; on failure data is null. */
typedef struct ReceivedDatagram {
  uint8_t* data;
  size_t length;
  bool success;
} ReceivedDatagram;

/* Every constructor returns null on any failure: a null or non-UTF-8
 * argument, an unparsable address, or a socket error. */
QUELTO_EXPORT UdpReceiverHandle* new_unicast_receiver_c(const char* bind_addr);
/* Binds with address and port reuse, asks for a 2 MiB kernel buffer and joins
 * group_addr on interface_addr ("0.0.0.0" lets the OS pick). */
QUELTO_EXPORT UdpReceiverHandle* new_multicast_receiver_c(const char* bind_addr, const char* group_addr,
                                                          const char* interface_addr);
QUELTO_EXPORT UdpSenderHandle* new_unicast_sender_c(const char* bind_addr, const char* target_addr);
/* group_addr is "ip:port"; a ttl of 0 means 5. */
QUELTO_EXPORT UdpSenderHandle* new_multicast_sender_c(const char* bind_addr, const char* group_addr, uint32_t ttl);
/* Blocks until one datagram arrives (longer than 65507 bytes is truncated).
 * A null receiver, a receive error, or no memory for the copy is a failure. */
QUELTO_EXPORT ReceivedDatagram receive_c(UdpReceiverHandle* receiver);
/* True when the datagram was sent, or absorbed on a unicast sender whose peer
 * refused an earlier one; false when *sender is null or on error. */
QUELTO_EXPORT bool send_c(UdpSenderHandle* const* sender, const uint8_t* data, size_t length);
/* Null is ignored; a multicast receiver leaves its group first. */
QUELTO_EXPORT void free_receiver(UdpReceiverHandle* receiver);
QUELTO_EXPORT void free_sender(UdpSenderHandle* sender);
/* Frees a receive_c buffer; null or length 0 is ignored. */
QUELTO_EXPORT void free_buffer(uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* QUELTO_H */
