#pragma once
// PlaybackPacer: says how long to wait before handing out each replayed
// frame so that frames come at their recorded pace, scaled by a rate (2.0 =
// twice as fast). The first frame after (re)anchoring sets the anchor; every
// later frame is due when its time since the anchor, divided by the rate,
// has passed on the monotonic clock. A consumer that is already late never
// waits.
//
// A step of more than kMaxFrameGap of recording time between two frames,
// forwards or backwards (a clock jump, or recordings joined end to end),
// re-anchors at the later frame instead of being waited out (or, backwards,
// replaying the rest unpaced). Waits saturate at the largest duration. The
// pacer only computes; the caller waits (interruptibly) and may ask again for
// the same frame to learn what is left of its wait. The clock is injectable
// for tests. One thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quelto::quelto_playback_base {

class PlaybackPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // The largest step of recording time between frames that is paced.
  static constexpr std::chrono::seconds kMaxFrameGap{10};

  // The rates that pace: finite and at least 0.001. None and 0 are unpaced
  // silently; anything else is unpaced with a warning.
  static std::optional<double> pacing_rate(std::optional<double> requested);

  explicit PlaybackPacer(double rate, Now now = Clock::now);

  double rate() const { return rate_; }
  // The next frame re-anchors.
  void clear_anchor() { anchor_.reset(); }
  // How long from now the frame recorded at `frame_ns` (nanoseconds since
  // the epoch) is due; zero when it is due already or (re)anchors.
  std::chrono::nanoseconds wait_for(std::uint64_t frame_ns);

 private:
  struct Anchor {
    std::uint64_t frame_ns;
    Clock::time_point at;
    std::uint64_t last_frame_ns;  // the frame asked about last, for the jump check
  };
  double rate_;
  Now now_;
  std::optional<Anchor> anchor_;
};

}  // namespace quelto::quelto_playback_base
