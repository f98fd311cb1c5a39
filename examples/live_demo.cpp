// live_demo: a primary client against a sensor (the software one, for the
// demo): it commands PointCloud, prints one line per frame for a while,
// records the frames to a .qlto file, and stops, which logs the receiver's,
// the pipeline's and the frame subscription's summaries. Ctrl-C ends the
// run early, just as cleanly.
//
// Usage: live_demo CONFIG.json RECORDING.qlto [SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "logging_utils/log_init.h"
#include "quelto_recorder/quelto_recorder.h"
#include "stelor_client/stelor_client_handle.h"

namespace {

using namespace quelto;
using Clock = std::chrono::steady_clock;

// Any verdict other than the three named ones prints as "unknown".
const char* verdict_name(quelto_types::CommsVerdict verdict) {
  switch (verdict) {
    case quelto_types::CommsVerdict::Lost: return "lost";
    case quelto_types::CommsVerdict::Degraded: return "degraded";
    case quelto_types::CommsVerdict::Healthy: return "healthy";
    default: return "unknown";
  }
}

// Prints the failing step and the error's text on stderr and returns 1, so each step can end run
// with `return report(...)` as the exit status.
int report(const std::string& what, const Error& error) {
  std::fprintf(stderr, "live_demo: %s: %s\n", what.c_str(), error.to_string().c_str());
  return 1;
}

int run(const std::string& config_path, const std::string& recording_path, double seconds) {
  auto config = stelor_client::StelorConfig::from_json(config_path);
  if (!config) return report("configuration", config.error());
  auto created = stelor_client::StelorClientHandle::create(*config);
  if (!created) return report("client", created.error());
  // `handle` refers into the object that `created` owns, so it can be used only until
  // `created->reset()` at the end.
  auto& handle = **created;

  if (auto started = handle.start(); !started) return report("start", started.error());
  if (auto heard = handle.wait_for_heartbeat(); !heard) return report("sensor", heard.error());
  stelor_interface_contract::SdlCommand point_cloud;
  // If the command fails to configure, that error is reported before anything is sent.
  if (auto built = point_cloud.configure(stelor_interface_contract::SdlState::PointCloud,
                                         stelor_interface_contract::SdlRampLength::V16_384us, 10.0f, 45.0f, 0.0f, 6.0f);
      !built) {
    return report("PointCloud command", built.error());
  }
  // Blocks until the command's status is known; any status other than Applied ends the run with
  // that status's name printed.
  const auto commanded = handle.client().sdl().send_sdl_blocking(point_cloud);
  if (commanded != quelto_types::SdlStatus::Applied) {
    std::fprintf(stderr, "live_demo: PointCloud was not applied: %s\n",
                 std::string(quelto_types::name(commanded)).c_str());
    return 1;
  }
  std::printf("PointCloud applied; frames for %.0f s\n", seconds);

  quelto_recorder::RecorderConfig recording;
  recording.output_path = recording_path;
  // Both flags are set so that the file goes to `recording_path` as given and replaces any
  // existing file.
  recording.timestamp_filename = false;
  recording.overwrite = true;
  auto recorder = quelto_recorder::QueltoRecorder::create(recording);
  if (!recorder) return report("recording", recorder.error());

  // Turns the fractional seconds into the clock's own duration: 2.5 gives 2.5 s, and 0 makes `end`
  // the present moment, so the loop never runs.
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // The loop stops at the deadline or as soon as the handle stops running; the check after the
  // loop reports the second case as "interrupted".
  while (Clock::now() < end && handle.is_running()) {
    const auto frame = handle.try_receive_frame();
    if (!frame) {
      // When no frame is waiting, the loop sleeps 2 ms instead of spinning on try_receive_frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const auto& host = (*frame)->meta().host_state;
    std::printf("frame %6u  points %6zu  valid %6zu  dropped ramps %3u  time sync %-9s  comms %s\n",
                (*frame)->frame_index(), (*frame)->n_points(), (*frame)->n_valid_points(), host.dropped_ramps(),
                std::string(quelto_types::name(handle.client().time_sync_state().quality)).c_str(),
                verdict_name(handle.client().comms_health().verdict));
    // Flushing after each line keeps output prompt when stdout is a pipe or a file, since those
    // are fully buffered.
    std::fflush(stdout);
    // A failed record returns 1 straight away, and finalize is never called.
    if (auto recorded = (*recorder)->record_frame(**frame); !recorded) return report("recording", recorded.error());
  }
  if (!handle.is_running()) std::printf("interrupted\n");
  // The count is read before finalize and printed only if finalize succeeds.
  const auto frames = (*recorder)->frames_recorded();
  if (auto finished = (*recorder)->finalize(); !finished) return report("recording", finished.error());
  std::printf("recorded %u frames to %s\n", frames, recording_path.c_str());
  std::fflush(stdout);
  // Dropping the handle stops the client; the summaries follow in the log.
  created->reset();
  return 0;
}

}  // namespace

// Exactly two or three arguments are accepted; anything else prints the usage and exits with 2,
// distinct from the 1 that a failing step returns.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: live_demo CONFIG.json RECORDING.qlto [SECONDS]\n");
    return 2;
  }
  (void)quelto::logging_utils::quelto_log_init();
  // Without a third argument the run lasts 10 s; atof gives 0 for text that is not a number.
  return run(argv[1], argv[2], argc == 4 ? std::atof(argv[3]) : 10.0);
}
