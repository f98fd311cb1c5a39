/* The configuration and client functions of libquelto.so through
 * include/quelto.h, compiled as C11, against the software sensor on
 * loopback: loading and setters, every function's null arguments, a primary
 * client that commands PointCloud and is restarted, its session, an observer
 * that sends nothing, and a termination signal. Exits non-zero when a check failed. */

/* mkstemp, dup, nanosleep. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "quelto.h"
#include "software_sensor.h"

/* Numeric values of the library's command statuses as the checks compare them against the uint8_t
   results of the send and poll functions; only the statuses some test expects are named. */
enum { kIdle = 1, kPending = 2, kApplied = 3, kInvalidParameter = 5, kInvalidStateTransition = 6 };
enum { kCommandBuildFailed = 12, kSendFailed = 14, kObserverOnly = 20 };
/* Two pairs that share 0 and 1: kWaiting and kConnected are compared with a session's link,
   kNoEvent and kSensorHeard with its last_event. */
enum { kWaiting = 0, kConnected = 1, kNoEvent = 0, kSensorHeard = 1 };

/* Sleeps at least roughly the given time; nanosleep is called once and its result is not looked
   at. */
static void sleep_ms(long milliseconds) {
  /* Splits milliseconds into whole seconds and nanoseconds, e.g. 1500 ms gives {1, 500000000}. */
  const struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* ---- Helpers ------------------------------------------------------------ */

/* What the library writes to standard error (its log) while `body` runs;
 * the caller frees it. */
static char* capture_log(void (*body)(void*), void* context) {
  /* mkstemp replaces the trailing XXXXXX in place, so the template must be a writable array. */
  char path[] = "/tmp/quelto-c-log-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return NULL;
  /* Unlinking at once leaves the file reachable only through the descriptor, so nothing stays
     behind in /tmp whatever happens next. */
  unlink(path);
  /* Flushes text already buffered so it goes to the real standard error and not into the capture. */
  fflush(stderr);
  /* Keeps a copy of the original standard error so it can be put back after the body runs. */
  const int saved = dup(STDERR_FILENO);
  /* From here on, anything written to descriptor 2 in this process lands in the temporary file. */
  dup2(file, STDERR_FILENO);
  body(context);
  /* Flushes again so output the body left in stdio buffers reaches the file before descriptor 2 is
     restored. */
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  /* The file started empty, so its end offset is the number of bytes captured; pread then reads
     from offset 0 whatever the current position. */
  const off_t size = lseek(file, 0, SEEK_END);
  /* One extra zeroed byte terminates the text; on a short read the text is emptied rather than
     returned partly filled. The result is NULL when mkstemp or calloc fails, which is why callers
     check log != NULL. */
  char* text = calloc((size_t)size + 1, 1);
  if (text != NULL && pread(file, text, (size_t)size, 0) != size) text[0] = '\0';
  close(file);
  return text;
}

static StelorConfigHandle* loopback_config(uint16_t data_port, const char* control_address) {
  char bind[32];
  snprintf(bind, sizeof bind, "127.0.0.1:%u", data_port);
  StelorConfigHandle* config = stelor_config_new();
  stelor_config_set_bind_addr(config, bind);
  stelor_config_set_interface_addr(config, "127.0.0.1");
  stelor_config_set_fpga_target_addr(config, control_address);
  /* Room for half a second of stream between receiver and pipeline, so that
     a busy machine does not take whole frames from the checks. */
  stelor_config_set_receiver_channel_capacity(config, 1024);
  return config;
}

/* Makes the next buffered frame the current one, waiting at most five seconds. */
static bool receive_frame(StelorClientFfi* client) {
  /* 5000 tries with a 1 ms sleep each take at least five seconds; the first frame that arrives
     ends the wait. */
  for (int i = 0; i < 5000; ++i) {
    if (stelor_client_try_receive_frame(client)) return true;
    sleep_ms(1);
  }
  return false;
}

/* The session as it stands once its link is `link`, waiting at most five
 * seconds for that (the session supervisor looks every 50 ms); the last
 * session read otherwise. */
static SessionStateFfi session_once_linked(const StelorClientFfi* client, uint8_t link) {
  /* Zeroed so that, if the very first read fails, the result has link 0, which is kWaiting. */
  SessionStateFfi session = {0};
  /* Stops at the first failed read, at the wanted link, or after 5000 tries; a failed read leaves
     the previous values in session. */
  for (int i = 0; i < 5000 && stelor_client_get_session(client, &session) && session.link != link; ++i) sleep_ms(1);
  return session;
}

static bool is_initial_session(const StelorClientFfi* client) {
  SessionStateFfi session;
  /* Filled with a non-zero pattern so the check passes only if the getter really writes every
     compared field, and does not pass just because the memory happened to be zero. */
  memset(&session, 0xAA, sizeof session);
  /* UINT64_MAX in both ages is what an initial session reports for never having heard the sensor
     and never having seen an event. */
  return stelor_client_get_session(client, &session) && session.link == kWaiting && session.last_event == kNoEvent &&
         session.resets == 0 && session.silences == 0 && session.since_heard_ms == UINT64_MAX &&
         session.last_event_age_ms == UINT64_MAX;
}

/* Only the requested state and the ramp bandwidth vary between tests; the field of view, its
   centre and the frame rate stay fixed. */
static SdlCommandFfi command(uint8_t req_state, float ramp_bandwidth_ghz) {
  const SdlCommandFfi made = {.req_state = req_state,
                              .hfov_deg = 45.0f,
                              .hfov_center_deg = 0.0f,
                              .frame_rate_fps = 20.0f,
                              .ramp_bandwidth_ghz = ramp_bandwidth_ghz};
  return made;
}

static bool is_default_meta(QueltoFrameMeta meta) {
  return meta.state_provenance == 0 && meta.n_points == 0 && meta.frame_index == 0 && meta.timestamp_seconds == 0;
}

/* ---- Configuration ------------------------------------------------------ */

static void write_file(const char* path, const char* text) {
  /* Does nothing when the file cannot be opened; the matching load case then fails its check. */
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  fputs(text, file);
  fclose(file);
}

/* Carries the path into load and the loaded handle back out, through capture_log's single void*
   context. */
struct LoadCase {
  const char* path;
  StelorConfigHandle* loaded;
};

static void load(void* context) {
  struct LoadCase* load_case = context;
  load_case->loaded = stelor_config_from_json(load_case->path);
}

static void test_config_loading(void) {
  /* Two templates from the same pattern; mkstemp gives each a different name. */
  char valid[] = "/tmp/quelto-c-config-XXXXXX";
  char invalid[] = "/tmp/quelto-c-config-XXXXXX";
  /* mkstemp creates the files empty; the descriptors are closed because write_file reopens them by
     name. */
  close(mkstemp(valid));
  close(mkstemp(invalid));
  write_file(valid, "{\"sdl\": {\"timeout_sec\": 2.5}}");
  /* A batch size of 1 parses as JSON, and the loader then refuses it, as the last case expects. */
  write_file(invalid, "{\"receiver\": {\"batch_size\": 1}}");

  const struct {
    const char* path;
    bool loads;
    const char* logged; /* a line the failure logs */
  } cases[] = {
      {valid, true, NULL},
      {NULL, false, "stelor_config_from_json: null path pointer"},
      {"/tmp/\xff\xfe.json", false, "stelor_config_from_json: path contains invalid UTF-8"},
      {"/nonexistent/quelto.json", false,
       "stelor_config_from_json failed: Failed to read config file: /nonexistent/quelto.json\n"},
      {invalid, false, "stelor_config_from_json failed: batch_size must be at least 2"},
  };
  /* For each case, whether a handle came back must match loads, and when a log line is listed it
     must appear somewhere in the captured text. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    struct LoadCase load_case = {cases[i].path, NULL};
    char* log = capture_log(load, &load_case);
    CHECK((load_case.loaded != NULL) == cases[i].loads);
    if (cases[i].logged != NULL) CHECK(log != NULL && strstr(log, cases[i].logged) != NULL);
    /* Failed cases pass NULL here, which the explicit null free below also exercises. */
    stelor_config_free(load_case.loaded);
    free(log);
  }
  stelor_config_free(NULL);
  unlink(valid);
  unlink(invalid);
}

/* Every setter, each with a value of its own that the configuration's text shows. */
static void set_everything(StelorConfigHandle* config) {
  stelor_config_set_bind_addr(config, "127.0.0.2:5001");
  stelor_config_set_group_addr(config, "239.1.2.3");
  stelor_config_set_interface_addr(config, "127.0.0.3");
  stelor_config_set_batch_size(config, 33);
  stelor_config_set_recv_buffer_size(config, 4097);
  stelor_config_set_receiver_channel_capacity(config, 11);
  stelor_config_set_use_msg_timestamp(config, false);
  stelor_config_set_accept_any_sender(config, true);
  stelor_config_set_vel_corr_factor(config, 1.25f);
  stelor_config_set_bandwidth_hz(config, 2.5e9f);
  stelor_config_set_elevation_fov_deg(config, 31.5f);
  stelor_config_set_peak_combine_twin_only(config, true);
  stelor_config_set_peak_combine_cluster_min_size(config, 3);
  stelor_config_set_peak_combine_beat_thresh_hz(config, 2.0e6f);
  stelor_config_set_peak_combine_beat_outlier_removal(config, false);
  stelor_config_set_peak_combine_snr_pre_threshold_enabled(config, false);
  stelor_config_set_peak_combine_snr_pre_threshold_max_db(config, 14.5f);
  stelor_config_set_peak_combine_snr_pre_threshold_min_db(config, 9.5f);
  stelor_config_set_peak_combine_snr_pre_threshold_slope_db_per_hz(config, 7e-7f);
  stelor_config_set_rd_outlier_range_thresh_min_m(config, 0.15f);
  stelor_config_set_rd_outlier_range_thresh_max_m(config, 0.45f);
  stelor_config_set_rd_outlier_doppler_thresh_min_mps(config, 0.09f);
  stelor_config_set_rd_outlier_doppler_thresh_max_mps(config, 0.25f);
  stelor_config_set_rd_outlier_ref_range_m(config, 140.5f);
  stelor_config_set_range_min(config, 0.5f);
  stelor_config_set_range_max(config, 99.5f);
  stelor_config_set_doppler_min(config, -5.5f);
  stelor_config_set_doppler_max(config, 6.5f);
  stelor_config_set_azimuth_deg_min(config, -30.5f);
  stelor_config_set_azimuth_deg_max(config, 30.25f);
  stelor_config_set_elevation_deg_min(config, -10.5f);
  stelor_config_set_elevation_deg_max(config, 11.5f);
  stelor_config_set_spatial_filter_enabled(config, false);
  stelor_config_set_spatial_min_valid_neighbors(config, 2);
  stelor_config_set_spatial_point_cluster_size(config, 4);
  stelor_config_set_spatial_support_threshold(config, 1.75f);
  stelor_config_set_diagnostic_mode(config, true);
  stelor_config_set_eval_mode(config, true);
  stelor_config_set_report_dir(config, "./r");
  stelor_config_set_fpga_target_addr(config, "127.0.0.1:4321");
  stelor_config_set_sdl_timeout_sec(config, 2.75f);
  stelor_config_set_sdl_max_retries(config, 7);
  stelor_config_set_observer_only(config, true);
  /* The kEverythingSet table expects transport 1 to be shown as Multicast. */
  stelor_config_set_stream_transport(config, 1);
}

/* What set_everything shows, field by field. */
static const char* const kEverythingSet[] = {
    "bind_addr: \"127.0.0.2:5001\"",
    "group_addr: \"239.1.2.3\"",
    "interface_addr: \"127.0.0.3\"",
    "batch_size: 33",
    "recv_buffer_size: 4097",
    "channel_capacity: 11",
    "use_msg_timestamp: false",
    "accept_any_sender: true",
    "vel_corr_factor: 1.25",
    "bandwidth_hz: Some(2500000000.0)",
    "elevation_fov_deg: 31.5",
    "twin_only: true",
    "cluster_min_size: 3",
    "beat_thresh_hz: Some(2000000.0)",
    "beat_outlier_removal: false",
    "snr_pre_threshold_enabled: false",
    "snr_pre_threshold_max_db: 14.5",
    "snr_pre_threshold_min_db: 9.5",
    "snr_pre_threshold_slope_db_per_hz: 7e-7",
    "range_thresh_min_m: 0.15",
    "range_thresh_max_m: 0.45",
    "doppler_thresh_min_mps: 0.09",
    "doppler_thresh_max_mps: 0.25",
    "ref_range_m: 140.5",
    "range_min: Some(0.5)",
    "range_max: Some(99.5)",
    "doppler_min: Some(-5.5)",
    "doppler_max: Some(6.5)",
    "azimuth_deg_min: Some(-30.5)",
    "azimuth_deg_max: Some(30.25)",
    "elevation_deg_min: Some(-10.5)",
    "elevation_deg_max: Some(11.5)",
    "SpatialOutlierConfig { enabled: false",
    "min_valid_neighbors: 2",
    "point_cluster_size: 4",
    "support_threshold: 1.75",
    "diagnostic_mode: true",
    "EvalConfig { enabled: true",
    "report_dir: \"./r\"",
    "target_addr: \"127.0.0.1:4321\"",
    "timeout_sec: 2.75",
    "max_retries: 7",
    "observer_only: true",
    "stream_transport: Multicast",
};

/* A client made from the configuration logs it whole. */
static void create_client(void* config) { stelor_client_free(stelor_client_new(config)); }

static void test_config_setters(void) {
  /* The client prints its whole configuration when it is created, so capturing that log shows what
     each setter stored. */
  StelorConfigHandle* config = stelor_config_new();
  set_everything(config);
  set_everything(NULL); /* a null handle: nothing happens */
  /* Null and non-UTF-8 texts, and a transport that is none, leave the fields as they are. */
  stelor_config_set_bind_addr(config, NULL);
  stelor_config_set_group_addr(config, "\xc3\x28");
  stelor_config_set_report_dir(config, "\xff");
  stelor_config_set_fpga_target_addr(config, NULL);
  stelor_config_set_stream_transport(config, 2);

  /* The refused setters above must have left the set_everything values in place, so every table
     entry still has to appear in the log. */
  char* log = capture_log(create_client, config);
  CHECK(log != NULL && strstr(log, "Creating StelorClient with config: StelorConfig { ") != NULL);
  /* Counts failures by hand instead of with CHECK so that the missing field is named; check_result
     still counts them. */
  for (size_t i = 0; log != NULL && i < sizeof kEverythingSet / sizeof kEverythingSet[0]; ++i) {
    if (strstr(log, kEverythingSet[i]) == NULL) {
      fprintf(stderr, "not in the logged configuration: %s\n", kEverythingSet[i]);
      ++failures;
    }
  }
  free(log);

  /* Setters never check; the client refuses what is invalid, and the zero
   * beat threshold derives it again. */
  stelor_config_set_peak_combine_beat_thresh_hz(config, 0.0f);
  /* A batch size of 1 is accepted by the setter; creating the client then fails and logs why. */
  stelor_config_set_batch_size(config, 1);
  log = capture_log(create_client, config);
  CHECK(log != NULL && strstr(log, "beat_thresh_hz: None") != NULL);
  CHECK(log != NULL && strstr(log, "stelor_client_new: batch_size must be at least 2") != NULL);
  free(log);
  /* The same refusal without a capture; its log line goes to the real standard error. */
  CHECK(stelor_client_new(config) == NULL);
  stelor_config_free(config);
}

/* ---- Client ------------------------------------------------------------- */

static void test_null_arguments(void) {
  /* No software sensor listens at this control address; these clients never start. */
  StelorConfigHandle* config = loopback_config(free_loopback_port(), "127.0.0.1:9");
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);
  CHECK(client != NULL);
  const SdlCommandFfi idle = command(6, 6.0f);
  SensorState state;
  TimeSyncState sync;
  CommsHealthFfi comms;
  SessionStateFfi session;
  PointDataV1 points[10];

  CHECK(stelor_client_new(NULL) == NULL);
  stelor_client_free(NULL);
  stelor_client_stop(NULL);
  CHECK(!stelor_client_start(NULL));
  CHECK(!stelor_client_is_running(NULL));
  CHECK(!stelor_client_try_receive_frame(NULL));
  CHECK(is_default_meta(stelor_client_frame_meta(NULL)));
  /* Asking for points with no client fails with -1 when capacity is positive, but asking for zero
     points returns 0 even with a null client. */
  CHECK(stelor_client_frame_points(NULL, points, 10) == -1);
  CHECK(stelor_client_frame_points(NULL, NULL, 0) == 0);
  /* A real client with a null buffer and a positive capacity also gives -1. */
  CHECK(stelor_client_frame_points(client, NULL, 10) == -1);
  /* Each getter fails when either the client or the output pointer is null. */
  CHECK(!stelor_client_get_sensor_state(NULL, &state) && !stelor_client_get_sensor_state(client, NULL));
  CHECK(!stelor_client_get_time_sync_state(NULL, &sync) && !stelor_client_get_time_sync_state(client, NULL));
  CHECK(!stelor_client_get_comms_health(NULL, &comms) && !stelor_client_get_comms_health(client, NULL));
  CHECK(!stelor_client_get_session(NULL, &session) && !stelor_client_get_session(client, NULL));
  CHECK(!stelor_client_wait_for_heartbeat(NULL));
  /* A send with a null client or a null command returns kSendFailed. */
  CHECK(stelor_client_send_sdl(NULL, &idle) == kSendFailed && stelor_client_send_sdl(client, NULL) == kSendFailed);
  CHECK(stelor_client_poll_sdl(NULL) == kSendFailed);
  CHECK(stelor_client_send_sdl_blocking(NULL, &idle) == kSendFailed);
  CHECK(stelor_client_send_sdl_blocking(client, NULL) == kSendFailed);
  CHECK(!stelor_client_ensure_idle_for_calibration(NULL));
  CHECK(!stelor_client_apply_default_background_noise(NULL));
  CHECK(!stelor_client_refine_background_noise(NULL, 0));
  CHECK(!stelor_client_start_diagnostic_capture(NULL, "/tmp/never.qlto", false));
  stelor_client_stop_diagnostic_capture(NULL);
  CHECK(!stelor_client_is_diagnostic_capturing(NULL));
  char text[8] = "unset";
  /* On a null client, nothing is written into the buffer and the length returned is 0. */
  CHECK(stelor_client_diagnostic_capture_error(NULL, text, sizeof text) == 0 && strcmp(text, "unset") == 0);
  stelor_client_free(client);
}

/* Calibration and capture on a client that never started: refused, each
 * failure logged with its function's name and the cause; no capture, so no
 * capture error. */
static void calibrate_and_capture_unstarted(void* context) {
  /* capture_log hands the client through its void* context. */
  StelorClientFfi* client = context;
  CHECK(!stelor_client_apply_default_background_noise(client));
  CHECK(!stelor_client_refine_background_noise(client, 0));
  CHECK(!stelor_client_start_diagnostic_capture(client, "client_c_test.capture.qlto", false));
  /* A null path is refused with a message of its own, separate from the not-running refusal. */
  CHECK(!stelor_client_start_diagnostic_capture(client, NULL, false));
  CHECK(!stelor_client_is_diagnostic_capturing(client));
  char text[8] = "unset";
  CHECK(stelor_client_diagnostic_capture_error(client, text, sizeof text) == 0);
}

static void test_calibration_and_capture_refusals(void) {
  StelorConfigHandle* config = loopback_config(free_loopback_port(), "127.0.0.1:9");
  stelor_config_set_diagnostic_mode(config, true);
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);
  char* log = capture_log(calibrate_and_capture_unstarted, client);
  /* Each message must appear somewhere in the log; their order is not checked. */
  const char* const expected[] = {
      "stelor_client_apply_default_background_noise: background-noise calibration requires a Stelor 30 sensor",
      "stelor_client_refine_background_noise: background-noise calibration requires a Stelor 30 sensor",
      "stelor_client_start_diagnostic_capture: cannot start a diagnostic capture: client is not running",
      "stelor_client_start_diagnostic_capture: path is null or not UTF-8",
  };
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    CHECK(log != NULL && strstr(log, expected[i]) != NULL);
  }
  free(log);
  stelor_client_free(client);
}

/* Before start: no frame, default records, and commands refused before anything is sent. */
static void test_client_before_start(void) {
  StelorConfigHandle* config = loopback_config(free_loopback_port(), "127.0.0.1:9");
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);
  PointDataV1 points[10];
  SensorState state;
  TimeSyncState sync;
  CommsHealthFfi comms;
  /* Pre-filled so that the zero checks below prove the getter wrote the fields. */
  memset(&comms, 0xAA, sizeof comms);

  CHECK(!stelor_client_is_running(client));
  CHECK(!stelor_client_try_receive_frame(client));
  CHECK(is_default_meta(stelor_client_frame_meta(client)));
  CHECK(stelor_client_frame_points(client, NULL, 0) == 0);
  CHECK(stelor_client_frame_points(client, points, 0) == 0);
  CHECK(stelor_client_frame_points(client, points, 10) == -1);
  /* Before start, the getters succeed and report default values. */
  CHECK(stelor_client_get_sensor_state(client, &state) && state.last_heartbeat_frame == 0);
  CHECK(stelor_client_get_time_sync_state(client, &sync) && sync.quality == 0 && !sync.valid);
  CHECK(stelor_client_get_comms_health(client, &comms) && comms.probe_count == 0 && comms.verdict == 0);
  CHECK(is_initial_session(client));

  /* Each command must give the same status from the non-blocking and the blocking send; every
     status except the last is decided before any network use, and the valid command fails only
     because the client is not running. */
  const struct {
    SdlCommandFfi command;
    uint8_t status;
  } sends[] = {
      {command(16, 6.0f), kInvalidParameter},
      {command(2, 6.0f), kInvalidStateTransition}, /* Boot */
      {command(9, 6.0f), kInvalidStateTransition}, /* DebugCalibration */
      {command(7, 11.0f), kCommandBuildFailed},    /* 11 GHz */
      {command(7, 6.0f), kSendFailed},             /* valid, but not started */
  };
  for (size_t i = 0; i < sizeof sends / sizeof sends[0]; ++i) {
    CHECK(stelor_client_send_sdl(client, &sends[i].command) == sends[i].status);
    CHECK(stelor_client_send_sdl_blocking(client, &sends[i].command) == sends[i].status);
  }
  /* With nothing in flight, a poll reports kIdle. */
  CHECK(stelor_client_poll_sdl(client) == kIdle);
  stelor_client_stop(client); /* harmless */
  stelor_client_free(client);
}

/* The current frame's points: all of them, a part, none; the frame's text fields. */
static void check_current_frame(StelorClientFfi* client, PointDataV1* points, size_t capacity) {
  const QueltoFrameMeta meta = stelor_client_frame_meta(client);
  /* A usable frame has more than 1000 points and must fit in the caller's buffer. */
  CHECK(meta.state_provenance == 1 && meta.n_points > 1000 && meta.n_points <= capacity);
  CHECK(stelor_client_frame_points(client, points, 0) == 0);
  /* The return value is the number of points copied, the smaller of capacity and n_points: 5 when
     5 are asked for, n_points when the buffer holds them all. */
  CHECK(stelor_client_frame_points(client, points, 5) == 5);
  CHECK(stelor_client_frame_points(client, points, capacity) == (int64_t)meta.n_points);
  size_t valid = 0;
  /* Counts points whose drop_reason is 1; the loop is bounded by both n_points and capacity. */
  for (size_t i = 0; i < meta.n_points && i < capacity; ++i) valid += points[i].drop_reason == 1;
  CHECK(valid == meta.n_points); /* frames hold valid points only unless diagnostic */
  char id[4];
  /* The id is 6 characters in full, so the function returns 6, while the 4-byte buffer holds only
     "SIM" and its terminator. */
  CHECK(quelto_frame_device_id(&meta, id, sizeof id) == 6 && strcmp(id, "SIM") == 0); /* SIM-SW, cut */
}

static void test_primary_client(void) {
  const uint16_t port = free_loopback_port();
  SoftwareSensor* sensor = software_sensor_start(port, false);
  CHECK(sensor != NULL);
  if (sensor == NULL) return;
  char control[32];
  /* The sensor reports its control address, and the client is configured to send commands there. */
  software_sensor_control_address(sensor, control, sizeof control);
  StelorConfigHandle* config = loopback_config(port, control);
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config); /* the client has its own copy */
  enum { kCapacity = 40000 };
  /* The 40000-point buffer must be larger than any frame; check_current_frame requires n_points to
     fit in it. */
  PointDataV1* points = calloc(kCapacity, sizeof *points);

  CHECK(stelor_client_start(client) && stelor_client_is_running(client));
  CHECK(!stelor_client_start(client)); /* already running */
  /* Waits for a heartbeat first, so the state read next already has a heartbeat frame above 0. */
  CHECK(stelor_client_wait_for_heartbeat(client));
  SensorState state;
  CHECK(stelor_client_get_sensor_state(client, &state) && state.last_heartbeat_frame > 0 && state.sdl.state == 6);
  /* The session supervisor updates the link on its own schedule, so the check waits for Connected
     instead of reading once. */
  const SessionStateFfi session = session_once_linked(client, kConnected);
  CHECK(session.link == kConnected && session.last_event == kSensorHeard && session.resets == 0);
  CHECK(session.since_heard_ms < UINT64_MAX && session.last_event_age_ms < UINT64_MAX);

  /* Refused before anything is sent. */
  const uint64_t sent_before = software_sensor_sdl_commands(sensor);
  const SdlCommandFfi boot = command(2, 6.0f);
  CHECK(stelor_client_send_sdl(client, &boot) == kInvalidStateTransition);
  CHECK(software_sensor_sdl_commands(sensor) == sent_before);

  const SdlCommandFfi point_cloud = command(7, 6.0f);
  /* The blocking send returns only once the command is applied, so the poll right after finds
     nothing pending. */
  CHECK(stelor_client_send_sdl_blocking(client, &point_cloud) == kApplied);
  CHECK(stelor_client_poll_sdl(client) == kIdle);
  /* At least two, so that any further commands the sensor counts do not fail the check. */
  CHECK(software_sensor_sdl_commands(sensor) >= sent_before + 2); /* Idle, then PointCloud */

  /* The frame that was under way when the sensor left Idle may hold no points. */
  for (int i = 0; i < 3 && receive_frame(client) && stelor_client_frame_meta(client).n_points == 0; ++i) {
  }
  uint32_t last_index = stelor_client_frame_meta(client).frame_index;
  check_current_frame(client, points, kCapacity);
  for (int i = 0; i < 3; ++i) {
    CHECK(receive_frame(client));
    const uint32_t index = stelor_client_frame_meta(client).frame_index;
    /* Frame indices strictly increase from one received frame to the next. */
    CHECK(index > last_index);
    last_index = index;
    check_current_frame(client, points, kCapacity);
  }
  /* The frames drive the time sync. */
  TimeSyncState sync = {0};
  /* Reads the sync state after each new frame, for at most 100 frames, until it becomes valid. */
  for (int i = 0; i < 100 && !sync.valid && receive_frame(client); ++i)
    stelor_client_get_time_sync_state(client, &sync);
  CHECK(sync.valid && sync.quality > 0 && sync.sample_count > 0);
  CommsHealthFfi comms;
  CHECK(stelor_client_get_comms_health(client, &comms) && comms.verdict <= 3);

  /* After a stop, the last frame can still be read, while the time sync and the session go back to
     their initial values. */
  stelor_client_stop(client);
  CHECK(!stelor_client_is_running(client));
  last_index = stelor_client_frame_meta(client).frame_index; /* the current frame stays */
  CHECK(last_index > 0);
  CHECK(stelor_client_get_time_sync_state(client, &sync) && !sync.valid);
  CHECK(is_initial_session(client)); /* reset by the stop */

  /* Started again, frames flow again, and a command can be driven by polls. */
  CHECK(stelor_client_start(client));
  /* Indices continue above those seen before the stop, so the new frame is fresh rather than the
     one kept. */
  CHECK(receive_frame(client) && stelor_client_frame_meta(client).frame_index > last_index);
  const SdlCommandFfi idle = command(6, 6.0f);
  /* The non-blocking send returns kPending at once; polling every millisecond, for about five
     seconds at most, drives it to kApplied. */
  uint8_t status = stelor_client_send_sdl(client, &idle);
  CHECK(status == kPending);
  for (int i = 0; i < 5000 && status == kPending; ++i) {
    sleep_ms(1);
    status = stelor_client_poll_sdl(client);
  }
  CHECK(status == kApplied);
  /* The client is freed while still running, without an explicit stop. */
  stelor_client_free(client);
  free(points);
  /* The sensor is stopped only after the client is gone. */
  software_sensor_stop(sensor);
}

static void test_observer_client(void) {
  const uint16_t port = free_loopback_port();
  SoftwareSensor* sensor = software_sensor_start(port, true);
  CHECK(sensor != NULL);
  if (sensor == NULL) return;
  char control[32];
  software_sensor_control_address(sensor, control, sizeof control);
  StelorConfigHandle* config = loopback_config(port, control);
  /* An observer receives the stream but sends nothing to the sensor. */
  stelor_config_set_observer_only(config, true);
  stelor_config_set_use_msg_timestamp(config, false);
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);

  CHECK(stelor_client_start(client));
  for (int i = 0; i < 3; ++i) CHECK(receive_frame(client) && stelor_client_frame_meta(client).n_points > 1000);
  const SdlCommandFfi idle = command(6, 6.0f);
  /* Both forms of sending are refused with kObserverOnly, and nothing is left in flight for the
     poll. */
  CHECK(stelor_client_send_sdl(client, &idle) == kObserverOnly);
  CHECK(stelor_client_send_sdl_blocking(client, &idle) == kObserverOnly);
  CHECK(stelor_client_poll_sdl(client) == kIdle);
  CommsHealthFfi comms;
  /* A probe count of 0 shows the observer sent no probes. */
  CHECK(stelor_client_get_comms_health(client, &comms) && comms.probe_count == 0);
  /* An observer follows the session too. */
  const SessionStateFfi session = session_once_linked(client, kConnected);
  CHECK(session.link == kConnected && session.last_event == kSensorHeard);
  stelor_client_free(client);
  /* Checked after the client is freed, so it covers the client's whole life: the sensor received
     no control packets at all. */
  CHECK(software_sensor_control_packets(sensor) == 0);
  software_sensor_stop(sensor);
}

/* A started client takes SIGINT as the request to stop, and the process lives on. */
static void test_termination_signal(void) {
  StelorConfigHandle* config = loopback_config(free_loopback_port(), "127.0.0.1:9");
  /* Observer only, so the client starts even though no sensor is running. */
  stelor_config_set_observer_only(config, true);
  StelorClientFfi* client = stelor_client_new(config);
  stelor_config_free(config);
  CHECK(stelor_client_start(client) && stelor_client_is_running(client));
  /* The signal is raised in this process; the test then expects the client to stop and the process
     to go on to the checks below. */
  raise(SIGINT);
  /* Gives the client about five seconds to notice the signal and stop running. */
  for (int i = 0; i < 5000 && stelor_client_is_running(client); ++i) sleep_ms(1);
  CHECK(!stelor_client_is_running(client));
  /* Stopping a client that the signal already stopped is still accepted before the free. */
  stelor_client_stop(client);
  stelor_client_free(client);
}

int main(void) {
  /* Logging is set up once, before any test, since several tests look for the library's log lines
     on standard error. */
  quelto_log_init_c();
  test_config_loading();
  test_config_setters();
  test_null_arguments();
  test_calibration_and_capture_refusals();
  test_client_before_start();
  test_primary_client();
  test_observer_client();
  test_termination_signal();
  /* The exit status is non-zero when any CHECK failed in any test. */
  return check_result();
}
