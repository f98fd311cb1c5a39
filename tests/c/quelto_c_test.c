/* Compiles include/quelto.h as C11 and exercises the frame, state, version,
 * ego-velocity, recorder and playback functions of libquelto.so through it. Exits non-zero
 * when a check failed. */

/* mkstemp and unlink, for the recording's temporary file. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "quelto.h"

/* Pins the C view of each shared struct to fixed byte sizes and offsets. A field reordered or
   resized on either side of the library boundary then fails here, instead of silently misreading
   data through quelto.h. A field nested in SensorState is placed by adding the member struct's
   offset to the field's offset inside that struct. */
static void test_layouts(void) {
  CHECK(sizeof(PointDataV1) == 36);
  CHECK(offsetof(PointDataV1, timestamp_nanosecs) == 24 && offsetof(PointDataV1, drop_reason) == 32);
  CHECK(sizeof(QueltoFrameMeta) == 200);
  CHECK(offsetof(QueltoFrameMeta, host_state) == 154 && offsetof(QueltoFrameMeta, timestamp_nanoseconds) == 184);
  CHECK(sizeof(SensorState) == 256);
  CHECK(offsetof(SensorState, health) + offsetof(SensorStateHealth, velan_board_temp_c) == 40);
  CHECK(offsetof(SensorState, health) + offsetof(SensorStateHealth, lo_power_mon) == 72);
  CHECK(offsetof(SensorState, counters) + offsetof(SensorStateCounters, mcu_cycles_counter) == 104);
  CHECK(offsetof(SensorState, device) + offsetof(SensorStateDevice, mcu_version_major) == 120);
  CHECK(offsetof(SensorState, calibration) + offsetof(SensorStateCalibration, encoder_eccentricity_coeffs) == 152);
  CHECK(offsetof(SensorState, calibration) + offsetof(SensorStateCalibration, reflectance_channel_scales) == 192);
  CHECK(offsetof(SensorState, dsp_header) + offsetof(SensorStateDspHeader, frame_start_toggle) == 236);
  CHECK(sizeof(TimeSyncState) == 48 && offsetof(TimeSyncState, offset_ns) == 8);
  CHECK(sizeof(HostStateFfi) == 24 && offsetof(HostStateFfi, sync_valid) == 4);
  CHECK(sizeof(SdlCommandFfi) == 24 && offsetof(SdlCommandFfi, frame_rate_fps) == 12);
}

/* The version-string functions behave like snprintf. They always return the full text length, 5
   for these versions, whatever the buffer size. They write at most buffer_len bytes, terminator
   included. */
static void test_text_buffers(void) {
  char buffer[16];
  memset(buffer, 'x', sizeof buffer);
  CHECK(quelto_api_version_string(buffer, sizeof buffer) == 5 && strcmp(buffer, "1.0.1") == 0);
  memset(buffer, 'x', sizeof buffer);
  /* With room for 3 bytes, two characters and the terminator are written ("1." plus NUL at
     buffer[2]). The 'x' left in buffer[3] shows that nothing is written past buffer_len. */
  CHECK(quelto_api_version_string(buffer, 3) == 5 && strcmp(buffer, "1.") == 0 && buffer[3] == 'x');
  /* A null buffer still reports the length, so a caller can size a buffer before copying. */
  CHECK(quelto_api_version_string(NULL, 10) == 5);
  buffer[0] = 'x';
  /* A zero length writes nothing, not even the terminator. */
  CHECK(quelto_api_version_string(buffer, 0) == 5 && buffer[0] == 'x');
  CHECK(quelto_interface_contract_version_string(buffer, sizeof buffer) == 5 && strcmp(buffer, "1.5.6") == 0);
}

static void test_frame_metas(void) {
  QueltoFrameMeta meta;
  char id[16];
  /* The stateless constructor refuses product 5 even with a valid out pointer. It refuses a null
     out pointer even for product 4, which it accepts otherwise. */
  CHECK(!quelto_stateless_frame_meta(5, 1, 0, 0, 0, &meta));
  CHECK(!quelto_stateless_frame_meta(4, 5, 0, 0, 0, NULL));
  /* Time parts are clamped, not normalised. Seconds -5 comes back as 0 and nanoseconds 2000000000
     as 999999999. Normalising would have given -3 s and 0 ns instead. */
  CHECK(quelto_stateless_frame_meta(253, 9, -5, 2000000000, 7, &meta));
  CHECK(meta.state_provenance == 2 && meta.timestamp_seconds == 0 && meta.timestamp_nanoseconds == 999999999);
  CHECK(meta.frame_index == 7 && meta.n_points == 0);
  /* Like the version strings, the return is the id's full length, 9 for this nine-character id. */
  CHECK(quelto_frame_device_id(&meta, id, sizeof id) == 9 && strcmp(id, "SIM-ISAAC") == 0);

  CHECK(quelto_stateless_frame_meta(4, 5, 1, 2, 3, &meta));
  /* With a 5-byte buffer, the 10-character id of product 4, serial 5 is cut to four characters
     plus the terminator. The return still reports the full length of 10. */
  CHECK(quelto_frame_device_id(&meta, id, 5) == 10 && strcmp(id, "STL-") == 0);
  CHECK(quelto_frame_device_id(NULL, id, sizeof id) == 0);
  /* A stateless meta refuses SDL edits and stays unchanged. */
  QueltoFrameMeta before = meta;
  CHECK(!quelto_frame_meta_with_sdl(&meta, 7, 10.0f, 45.0f, 0.0f, 6.0f));
  CHECK(memcmp(&before, &meta, sizeof meta) == 0);

  /* Unlike the stateless path, which clamps, the synthetic constructor refuses bad input. It
     refuses product 4, negative seconds, and nanoseconds of 1000000000, one past the largest valid
     value. */
  CHECK(!quelto_synthetic_frame_meta(4, 0, 0, 0, &meta));
  CHECK(!quelto_synthetic_frame_meta(254, -1, 0, 0, &meta));
  CHECK(!quelto_synthetic_frame_meta(254, 0, 1000000000u, 0, &meta));
  /* An unlisted identity is no real sensor's: held as Unknown. */
  CHECK(quelto_synthetic_frame_meta(5, 0, 0, 0, &meta) && meta.sensor_state[69] == 0);
  CHECK(quelto_synthetic_frame_meta(255, 0, 0, 0, &meta) && meta.sensor_state[69] == 0);
  CHECK(quelto_synthetic_frame_meta(254, 100, 200, 42, &meta));
  CHECK(meta.state_provenance == 1 && meta.frame_index == 42);

  SensorState state;
  /* The synthetic meta's packed state expands into a SensorState in which the frame index is both
     the total frame count and the last heartbeat frame. The meta's time becomes the DSP header
     time, and the product id is kept. */
  quelto_frame_sensor_state(&meta, &state);
  CHECK(state.counters.total_frame_count == 42 && state.last_heartbeat_frame == 42);
  CHECK(state.dsp_header.timestamp_seconds == 100 && state.dsp_header.timestamp_nanoseconds == 200);
  CHECK(state.device.product_id == 254);
  CHECK(state.calibration.reflectance_poly_coeffs[2] == 1.0f);

  /* SDL edits are refused for requested states 16 and 2, for a bandwidth of 11, and for a null
     meta. The same settings with state 7 and bandwidth 6 or 4 are accepted. */
  CHECK(!quelto_frame_meta_with_sdl(&meta, 16, 10.0f, 45.0f, 0.0f, 6.0f));
  CHECK(!quelto_frame_meta_with_sdl(&meta, 2, 10.0f, 45.0f, 0.0f, 6.0f));
  CHECK(!quelto_frame_meta_with_sdl(&meta, 7, 10.0f, 45.0f, 0.0f, 11.0f));
  CHECK(!quelto_frame_meta_with_sdl(NULL, 7, 10.0f, 45.0f, 0.0f, 6.0f));
  /* After a successful edit, the read-back state carries sdl_status 3. The last argument, given in
     GHz, is stored in the calibration as chirp bandwidth in Hz: 4.0 becomes 4e9. */
  CHECK(quelto_frame_meta_with_sdl(&meta, 7, 20.0f, 30.0f, -5.0f, 4.0f));
  quelto_frame_sensor_state(&meta, &state);
  CHECK(state.sdl.state == 7 && state.sdl.sdl_status == 3 && state.sdl.frame_rate_fps == 20.0f);
  /* The tolerance is 1 Hz because 4e9 is compared as a float. */
  CHECK(fabsf(state.calibration.chirp_bandwidth_hz - 4e9f) < 1.0f);

  SdlCommandFfi command;
  /* The command is poisoned with 0xAA so that the checked fields can only match if the conversion
     wrote them. */
  memset(&command, 0xAA, sizeof command);
  /* A return of 0 means converted. With these settings the derived ramp_length is 2. */
  CHECK(sensor_state_to_sdl_command(&state, &command) == 0);
  CHECK(command.req_state == 7 && command.frame_rate_fps == 20.0f && command.ramp_length == 2);
  CHECK(fabsf(command.hfov_deg - 30.0f) < 1e-4f && fabsf(command.hfov_center_deg + 5.0f) < 1e-4f);
  /* Either pointer being null gives 1. */
  CHECK(sensor_state_to_sdl_command(NULL, &command) == 1);
  CHECK(sensor_state_to_sdl_command(&state, NULL) == 1);
  state.sdl.state = 2; /* Boot cannot be requested: out stays untouched */
  SdlCommandFfi untouched = command;
  /* The failing conversion is compared byte for byte against a copy taken just before, so no
     partial write goes unnoticed. */
  CHECK(sensor_state_to_sdl_command(&state, &command) == 1 && memcmp(&untouched, &command, sizeof command) == 0);

  /* The default snapshot for a null meta; nothing written for a null out. */
  quelto_frame_sensor_state(NULL, &state);
  /* A null meta gives the default snapshot: heartbeat frame 0, and reflectance channel scale 1.0
     at index 6. */
  CHECK(state.last_heartbeat_frame == 0 && state.calibration.reflectance_channel_scales[6] == 1.0f);
  /* A null out must simply return without a crash. */
  quelto_frame_sensor_state(&meta, NULL);

  /* A null meta yields an all-zero host state rather than a failure. */
  HostStateFfi host = quelto_frame_host_state(NULL);
  CHECK(host.state_age_frames == 0 && host.sync_offset_ns == 0);
  meta.host_state[0] = 0xFE; /* state_age_frames = -2 */
  /* The packed bytes are written directly, so the decoder's byte order and sign handling are
     checked. The bytes 0xFE, 0xFF must read back as -2, and byte 4 as a set sync flag. */
  meta.host_state[0 + 1] = 0xFF;
  meta.host_state[4] = 1;
  host = quelto_frame_host_state(&meta);
  CHECK(host.state_age_frames == -2 && host.sync_valid == 1);
}

/* quelto_points_xyz writes three floats per point. For point 0 with r = 2, az = 0.5 and el = 0.25,
   x = r·cos(el)·cos(az) and z = r·sin(el). */
static void test_points(void) {
  PointDataV1 points[2];
  memset(points, 0, sizeof points);
  points[0].range_m = 2.0f;
  points[0].azimuth_rad = 0.5f;
  points[0].elevation_rad = 0.25f;
  float xyz[6];
  CHECK(quelto_points_xyz(points, 2, xyz));
  CHECK(fabsf(xyz[0] - 2.0f * cosf(0.25f) * cosf(0.5f)) < 1e-6f);
  CHECK(fabsf(xyz[2] - 2.0f * sinf(0.25f)) < 1e-6f);
  /* The zeroed second point maps to the origin. */
  CHECK(xyz[3] == 0.0f && xyz[5] == 0.0f);
  CHECK(!quelto_points_xyz(NULL, 2, xyz) && !quelto_points_xyz(points, 2, NULL));

  /* The inverse conversion turns (3, 4, 0) into range 5 and azimuth atan2(4, 3). A triple holding
     NaN zeroes that point's range and both angles instead of spreading the NaN. */
  const float new_xyz[6] = {3.0f, 4.0f, 0.0f, NAN, 1.0f, 1.0f};
  CHECK(quelto_points_set_xyz(points, 2, new_xyz));
  CHECK(points[0].range_m == 5.0f && fabsf(points[0].azimuth_rad - atan2f(4.0f, 3.0f)) < 1e-6f);
  CHECK(points[1].range_m == 0.0f && points[1].azimuth_rad == 0.0f && points[1].elevation_rad == 0.0f);
  CHECK(!quelto_points_set_xyz(points, 2, NULL));
}

/* A 20 x 10 field of still surfaces seen by a sensor moving at (1.5, -0.5, 0.2)
 * m/s, and one point coming closer at 1 m/s on top. */
static void test_ego_velocity(void) {
  /* Point i lies in column i / kRows and row i % kRows. Azimuth spans -0.4..0.4 rad across columns
     and elevation -0.25..0.25 rad across rows. For example, i = 19 is column 1, row 9: az = -0.4 +
     0.8/19 and el = 0.25. */
  enum { kColumns = 20, kRows = 10, kCount = kColumns * kRows };
  static PointDataV1 points[kCount];
  memset(points, 0, sizeof points);
  const float v[3] = {1.5f, -0.5f, 0.2f};
  for (int i = 0; i < kCount; ++i) {
    PointDataV1* p = &points[i];
    p->range_m = 8.0f;
    p->azimuth_rad = -0.4f + 0.8f * (float)(i / kRows) / (kColumns - 1);
    p->elevation_rad = -0.25f + 0.5f * (float)(i % kRows) / (kRows - 1);
    /* The motion check treats drop_reason 1 as a usable point; 51, set further down, it does not. */
    p->drop_reason = 1;
    const float d[3] = {cosf(p->elevation_rad) * cosf(p->azimuth_rad), cosf(p->elevation_rad) * sinf(p->azimuth_rad),
                        sinf(p->elevation_rad)};
    /* The Doppler of a still surface is minus the sensor velocity projected on the unit line of
       sight d. The fit has to recover exactly v. */
    p->doppler_mps = -(d[0] * v[0] + d[1] * v[1] + d[2] * v[2]);
  }
  /* Point 7 becomes the one outlier, closing at an extra 1 m/s. */
  points[7].doppler_mps -= 1.0f;

  QueltoEgoVelocity ego;
  /* A return of 0 is an estimate. All 200 points are counted, 199 are inliers, and the inlier
     share is 199/200 = 0.995. */
  CHECK(quelto_points_ego_velocity(points, kCount, &ego) == 0);
  CHECK(fabsf(ego.vx_mps - v[0]) < 1e-4f && fabsf(ego.vy_mps - v[1]) < 1e-4f && fabsf(ego.vz_mps - v[2]) < 1e-4f);
  CHECK(ego.n_points == kCount && ego.n_inliers == kCount - 1 && ego.residual_rms_mps < 1e-4f);
  CHECK(fabsf(ego.inlier_share - (float)(kCount - 1) / kCount) < 1e-6f);

  static float compensated[kCount];
  static bool moving[kCount];
  /* The return counts the moving points. compensated holds each Doppler minus the value the ego
     velocity predicts: -1 for point 7, about 0 for still point 6. */
  CHECK(quelto_points_motion(points, kCount, &ego, QUELTO_DEFAULT_MOVING_THRESHOLD_MPS, compensated, moving) == 1);
  CHECK(moving[7] && !moving[6] && fabsf(compensated[7] + 1.0f) < 1e-4f && fabsf(compensated[6]) < 1e-4f);
  points[6].drop_reason = 51;
  /* With threshold 0, rounding noise on still points may count as motion, hence >= 1. The now
     unusable point 6 still gets NaN and is never moving. */
  CHECK(quelto_points_motion(points, kCount, &ego, 0.0f, compensated, moving) >= 1);
  CHECK(isnan(compensated[6]) && !moving[6]);

  /* No estimate: the reason, and out zeroed. */
  CHECK(quelto_points_ego_velocity(points, 10, &ego) == 1 && ego.vx_mps == 0.0f && ego.n_points == 0);
  CHECK(quelto_points_ego_velocity(NULL, 0, &ego) == 1);
  for (int i = 0; i < kCount; ++i) points[i].azimuth_rad = 0.1f; /* one column */
  /* When every point shares one azimuth, the result is a different reason, 2. */
  CHECK(quelto_points_ego_velocity(points, kCount, &ego) == 2);

  /* Bad arguments write nothing. */
  CHECK(quelto_points_ego_velocity(points, kCount, NULL) == -1);
  /* A null array with a non-zero count is a bad argument (-1), unlike the null array with count 0
     above, which gives 1. */
  CHECK(quelto_points_ego_velocity(NULL, 5, &ego) == -1);
  /* The sentinel 42 proves that none of the -1 paths below write to compensated. */
  compensated[0] = 42.0f;
  CHECK(quelto_points_motion(points, kCount, &ego, NAN, compensated, moving) == -1);
  CHECK(quelto_points_motion(points, kCount, &ego, -0.1f, compensated, moving) == -1);
  CHECK(quelto_points_motion(points, kCount, NULL, 0.25f, compensated, moving) == -1);
  CHECK(quelto_points_motion(points, kCount, &ego, 0.25f, NULL, moving) == -1);
  CHECK(quelto_points_motion(points, kCount, &ego, 0.25f, compensated, NULL) == -1);
  CHECK(quelto_points_motion(NULL, 1, &ego, 0.25f, compensated, moving) == -1);
  CHECK(compensated[0] == 42.0f);
  /* With zero points, null outputs are accepted and the result is 0 moving. */
  CHECK(quelto_points_motion(NULL, 0, &ego, 0.25f, NULL, NULL) == 0);
}

/* Settling holds for SDL state 7 with a 6 GHz ramp and a smoothed figure of merit strictly above
   0.05. A value of exactly 0.05, an all-zero state, or null gives false. */
static void test_settling(void) {
  SensorState state;
  memset(&state, 0, sizeof state);
  CHECK(!quelto_sensor_state_is_linearization_settling(NULL));
  CHECK(!quelto_sensor_state_is_linearization_settling(&state));
  state.sdl.state = 7;
  state.sdl.ramp_bandwidth_ghz = 6.0f;
  state.health.ll_fom_smoothed = 0.051f;
  CHECK(quelto_sensor_state_is_linearization_settling(&state));
  state.health.ll_fom_smoothed = 0.05f;
  CHECK(!quelto_sensor_state_is_linearization_settling(&state));
}

/* Three frames recorded from C, played back from C. */
static void test_recording(void) {
  /* mkstemp reserves a unique name; the file is closed and removed at once. Only the name with
     ".qlto" appended is used, so the recorder starts on a path where no file exists. */
  char path[] = "/tmp/quelto-c-test-XXXXXX";
  int fd = mkstemp(path);
  char qlto[64];
  char error[256];
  QueltoFrameMeta meta;
  PointDataV1 points[2];
  PointDataV1 played[4];
  QueltoRecorderHandle* recorder;
  QueltoPlaybackHandle* playback;
  uint32_t i;
  CHECK(fd >= 0);
  close(fd);
  unlink(path);
  snprintf(qlto, sizeof qlto, "%s.qlto", path);

  recorder = quelto_recorder_create(qlto, false, false, 0, 0, 0, 0, 0, 0, error, sizeof error);
  CHECK(recorder != NULL);
  /* CHECK records a failure and carries on, so this return keeps the null handle from being used. */
  if (recorder == NULL) return;
  memset(points, 0, sizeof points);
  points[0].range_m = 3.0f;
  points[0].drop_reason = 1;
  points[1].range_m = 4.0f;
  /* The second point carries drop_reason 44, which decides what playback returns. */
  points[1].drop_reason = 44;
  for (i = 0; i < 3; ++i) {
    CHECK(quelto_stateless_frame_meta(254, 0, 1700000000 + i, 0, i, &meta));
    meta.n_points = 2;
    /* record_frame and frames_recorded take the handle's address, while finalize takes the handle
       itself. Once finalized, the recorder is not touched again. */
    CHECK(quelto_recorder_record_frame(&recorder, &meta, points) == 0);
  }
  CHECK(quelto_recorder_frames_recorded(&recorder) == 3);
  CHECK(quelto_recorder_finalize(recorder));

  playback = quelto_playback_create(false);
  CHECK(quelto_playback_open_file(&playback, qlto, error, sizeof error));
  for (i = 0; i < 3; ++i) {
    CHECK(quelto_playback_next_frame(&playback) == 1);
    meta = quelto_playback_frame_meta(&playback);
    /* Two points were recorded per frame but one comes back: only the drop_reason 1 point, as
       played[0] with range 3 shows. The stateless provenance, 2, survives the round trip. */
    CHECK(meta.frame_index == i && meta.state_provenance == 2 && meta.n_points == 1);
    CHECK(quelto_playback_frame_points(&playback, played, 4) == 1 && played[0].range_m == 3.0f);
  }
  CHECK(quelto_playback_next_frame(&playback) == 0);
  /* Past the end, next_frame keeps returning 0 rather than failing. */
  CHECK(quelto_playback_next_frame(&playback) == 0);
  CHECK(quelto_playback_reset(&playback));
  /* reset rewinds, so the first frame reads again. */
  CHECK(quelto_playback_next_frame(&playback) == 1);
  quelto_playback_free(playback);
  unlink(qlto);
}

int main(void) {
  /* Every group runs even after an earlier failure, because CHECK only records it. */
  test_layouts();
  test_text_buffers();
  test_frame_metas();
  test_points();
  test_ego_velocity();
  test_settling();
  test_recording();
  quelto_log_init_c();
  quelto_log_init_c(); /* a second set-up must not end the process */
  return check_result();
}
