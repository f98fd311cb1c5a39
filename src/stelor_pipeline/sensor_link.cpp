#include "stelor_pipeline/sensor_link.h"

namespace quelto::stelor_pipeline {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Further back than a reordered heartbeat's clock and frame counter can be:
// heartbeats come a frame apart, and the receiver takes a heartbeat at most 8
// behind as replayed or overtaken, not as a restart of the numbering.
constexpr std::int64_t kClockRestartSeconds = 2;
constexpr std::uint64_t kReorderFrames = 8;

// Whether the sensor's clock went back by more than kClockRestartSeconds,
// exactly and for any seconds a heartbeat may hold (both are at least 0, so
// their difference cannot overflow).
bool clock_ran_back(const quelto_types::SensorStateRawV1& previous, const quelto_types::SensorStateRawV1& current) {
  const auto before = previous.dsp_header_time();
  const auto after = current.dsp_header_time();
  const std::int64_t seconds_back = before.seconds() - after.seconds();
  return seconds_back > kClockRestartSeconds ||
         (seconds_back == kClockRestartSeconds && before.nanoseconds() > after.nanoseconds());
}

}  // namespace

std::chrono::steady_clock::duration silence_after(const quelto_types::SensorStateRawV1& snapshot,
                                                  std::uint32_t silence_frames) {
  // The rate code counts half frames per second.
  const std::uint8_t half_fps = snapshot.sdl_state().frame_rate_code();
  const std::int64_t period_ns = half_fps == 0 ? kNanosPerSecond : 2 * kNanosPerSecond / half_fps;
  return std::chrono::nanoseconds(period_ns * silence_frames);
}

bool shows_sensor_reset(const quelto_types::SensorStateRawV1& previous, const quelto_types::SensorStateRawV1& current,
                        bool after_silence) {
  if (current.total_frame_count() > previous.total_frame_count()) return false;
  // A sensor that ran on through a silence counted its frames meanwhile.
  if (after_silence) return true;
  if (current.total_frame_count() == previous.total_frame_count()) return false;  // a liveness re-emission
  const bool ramps_ran_back = current.total_ramp_count() < previous.total_ramp_count() &&
                              previous.total_frame_count() - current.total_frame_count() > kReorderFrames;
  return ramps_ran_back || clock_ran_back(previous, current);
}

}  // namespace quelto::stelor_pipeline
