/* live_frames: the C form of examples/live_frames.py. A primary client
 * against a sensor (the software one, for the demo): it commands PointCloud,
 * prints one line per frame for a while, records the frames to a .qlto file,
 * and stops, which logs the receiver's, the pipeline's and the frame
 * subscription's summaries. Ctrl-C ends the run early, just as cleanly.
 *
 * Usage: live_frames CONFIG.json RECORDING.qlto [SECONDS] */

#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quelto.h"

static const char* const kSyncQualities[] = {"Unsynced", "Poor", "Fair", "Good", "Excellent"};
static const char* const kCommsVerdicts[] = {"unknown", "lost", "degraded", "healthy"};

static double now_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void pause_briefly(void) {
  const struct timespec two_ms = {0, 2000000};
  nanosleep(&two_ms, NULL);
}

static size_t count_valid(const PointDataV1* points, size_t count) {
  size_t valid = 0;
  for (size_t i = 0; i < count; ++i) valid += points[i].drop_reason == 1;
  return valid;
}

/* Prints and records the client's current frame; false when recording fails. */
static bool show_and_record(StelorClientFfi* client, QueltoRecorderHandle* const* recorder, PointDataV1** points,
                            size_t* capacity) {
  const QueltoFrameMeta meta = stelor_client_frame_meta(client);
  if (meta.n_points > *capacity) {
    PointDataV1* grown = realloc(*points, meta.n_points * sizeof(PointDataV1));
    if (grown == NULL) return false;
    *points = grown;
    *capacity = meta.n_points;
  }
  const int64_t copied = stelor_client_frame_points(client, *points, *capacity);
  const size_t count = copied > 0 ? (size_t)copied : 0;
  const HostStateFfi host = quelto_frame_host_state(&meta);
  TimeSyncState sync;
  CommsHealthFfi comms;
  stelor_client_get_time_sync_state(client, &sync);
  stelor_client_get_comms_health(client, &comms);
  printf("frame %6u  points %6zu  valid %6zu  dropped ramps %3u  time sync %-9s  comms %s\n", meta.frame_index, count,
         count_valid(*points, count), host.dropped_ramps, kSyncQualities[sync.quality < 5 ? sync.quality : 0],
         kCommsVerdicts[comms.verdict < 4 ? comms.verdict : 0]);
  fflush(stdout);
  return quelto_recorder_record_frame(recorder, &meta, *points) >= 0;
}

static int run(const char* config_path, const char* recording_path, double seconds) {
  StelorConfigHandle* config = stelor_config_from_json(config_path);
  if (config == NULL) return 1; /* the reason is in the log */
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);
  if (client == NULL || !stelor_client_start(client) || !stelor_client_wait_for_heartbeat(client)) {
    stelor_client_free(client);
    return 1;
  }
  const SdlCommandFfi point_cloud = {.req_state = 7, /* PointCloud */
                                     .hfov_deg = 45.0f,
                                     .hfov_center_deg = 0.0f,
                                     .frame_rate_fps = 10.0f,
                                     .ramp_bandwidth_ghz = 6.0f};
  const uint8_t status = stelor_client_send_sdl_blocking(client, &point_cloud);
  if (status != 3 /* Applied */) {
    fprintf(stderr, "live_frames: PointCloud was not applied: status %u\n", status);
    stelor_client_free(client);
    return 1;
  }
  printf("PointCloud applied; frames for %.0f s\n", seconds);

  char error[512];
  QueltoRecorderHandle* recorder =
      quelto_recorder_create(recording_path, false, true, 0, 0, 0, 0, 0, 0, error, sizeof error);
  if (recorder == NULL) {
    fprintf(stderr, "live_frames: recording: %s\n", error);
    stelor_client_free(client);
    return 1;
  }
  PointDataV1* points = NULL;
  size_t capacity = 0;
  bool recorded = true;
  const double end = now_seconds() + seconds;
  while (recorded && now_seconds() < end && stelor_client_is_running(client)) {
    if (stelor_client_try_receive_frame(client)) {
      recorded = show_and_record(client, &recorder, &points, &capacity);
    } else {
      pause_briefly();
    }
  }
  if (!stelor_client_is_running(client)) printf("interrupted\n");
  const int32_t frames = quelto_recorder_frames_recorded(&recorder);
  const bool finalized = quelto_recorder_finalize(recorder);
  free(points);
  if (recorded && finalized) printf("recorded %d frames to %s\n", frames, recording_path);
  fflush(stdout);
  /* Freeing the client stops it; the summaries follow in the log. */
  stelor_client_free(client);
  return recorded && finalized ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: live_frames CONFIG.json RECORDING.qlto [SECONDS]\n");
    return 2;
  }
  quelto_log_init_c();
  return run(argv[1], argv[2], argc == 4 ? atof(argv[3]) : 10.0);
}
