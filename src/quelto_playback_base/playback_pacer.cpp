#include "quelto_playback_base/playback_pacer.h"

#include <cmath>
#include <thread>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"

namespace quelto::quelto_playback_base {
namespace {

constexpr double kRateFloor = 0.001;

}  // namespace

std::optional<double> PlaybackPacer::pacing_rate(std::optional<double> requested) {
  if (!requested || *requested == 0.0) return std::nullopt;
  if (std::isfinite(*requested) && *requested >= kRateFloor) return requested;
  QLOG_WARN("Playback rate {} is below the {}x floor; playing back unpaced", float_text(*requested),
            float_text(kRateFloor));
  return std::nullopt;
}

PlaybackPacer::PlaybackPacer(double rate, Now now, Sleep sleep)
    : rate_(rate), now_(std::move(now)), sleep_(std::move(sleep)) {}

void PlaybackPacer::default_sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

void PlaybackPacer::pace(std::uint64_t frame_ns) {
  const Clock::time_point now = now_();
  if (!anchor_) {
    anchor_ = Anchor{frame_ns, now};
    return;
  }
  const double since_anchor_ns = frame_ns > anchor_->frame_ns ? static_cast<double>(frame_ns - anchor_->frame_ns) : 0.0;
  const double target_s = since_anchor_ns / 1e9 / rate_;
  const double elapsed_s = std::chrono::duration<double>(now - anchor_->at).count();
  if (target_s > elapsed_s) {
    sleep_(std::chrono::nanoseconds(static_cast<std::int64_t>((target_s - elapsed_s) * 1e9)));
  }
}

}  // namespace quelto::quelto_playback_base
