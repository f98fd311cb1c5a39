/*
 * Implements the pacer's arithmetic: a rate check, and per-frame waits measured from an anchor
 * frame and the clock reading taken when it was seen.
 */
#include "quelto_playback_base/playback_pacer.h"

#include <cmath>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"

namespace quelto::quelto_playback_base {
namespace {

constexpr double kRateFloor = 0.001;
// kMaxFrameGap in nanoseconds, to compare with the unsigned frame stamps.
constexpr std::uint64_t kMaxFrameGapNs = std::chrono::nanoseconds(PlaybackPacer::kMaxFrameGap).count();

// Nanoseconds as a duration: none for zero, negative or NaN, the largest
// duration from 2^63 up (where the conversion would be undefined).
std::chrono::nanoseconds saturated(double nanoseconds) {
  constexpr double kFirstOutOfRange = 9223372036854775808.0;  // 2^63
  if (!(nanoseconds > 0.0)) return std::chrono::nanoseconds::zero();
  if (nanoseconds >= kFirstOutOfRange) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

// Absolute difference without unsigned wrap-around.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<double> PlaybackPacer::pacing_rate(std::optional<double> requested) {
  if (!requested || *requested == 0.0) return std::nullopt;
  // NaN, infinities, negatives and rates below 0.001 fail here and get the warning.
  if (std::isfinite(*requested) && *requested >= kRateFloor) return requested;
  QLOG_WARN("Playback rate {} is below the {}x floor; playing back unpaced", float_text(*requested),
            float_text(kRateFloor));
  return std::nullopt;
}

PlaybackPacer::PlaybackPacer(double rate, Now now) : rate_(rate), now_(std::move(now)) {}

std::chrono::nanoseconds PlaybackPacer::wait_for(std::uint64_t frame_ns) {
  const Clock::time_point now = now_();
  // Compared with the last frame asked about, not the anchor, so a long steady recording never
  // re-anchors, and asking again for the same frame gives distance 0.
  if (anchor_ && distance(frame_ns, anchor_->last_frame_ns) > kMaxFrameGapNs) {
    QLOG_INFO("Recording time jumps by {} s between two frames (more than {} s); pacing restarts at the later frame",
              float_text((static_cast<double>(frame_ns) - static_cast<double>(anchor_->last_frame_ns)) / 1e9),
              kMaxFrameGap.count());
    anchor_.reset();
  }
  if (!anchor_) {
    anchor_ = Anchor{frame_ns, now, frame_ns};
    return std::chrono::nanoseconds::zero();
  }
  anchor_->last_frame_ns = frame_ns;
  // A frame stamped before the anchor counts as due at once.
  const double since_anchor_ns = frame_ns > anchor_->frame_ns ? static_cast<double>(frame_ns - anchor_->frame_ns) : 0.0;
  const double elapsed_ns = std::chrono::duration<double, std::nano>(now - anchor_->at).count();
  // Example: rate 2, frame 1 s after the anchor, 0.2 s elapsed: 0.5e9 - 0.2e9 ns leaves 0.3 s; a
  // late consumer's negative result becomes zero.
  return saturated(since_anchor_ns / rate_ - elapsed_ns);
}

}  // namespace quelto::quelto_playback_base
