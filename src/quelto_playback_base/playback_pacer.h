#pragma once
// PlaybackPacer: delivers replayed frames at their recorded pace, scaled by
// a rate (2.0 = twice as fast). The first frame after (re)anchoring sets the
// anchor; every later frame waits until its time since the anchor, divided
// by the rate, has passed on the monotonic clock. A consumer that is already
// late never waits. The clock and the sleep are injectable for tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quelto::quelto_playback_base {

class PlaybackPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Sleep = std::function<void(std::chrono::nanoseconds)>;

  // The rates that pace: finite and at least 0.001. None and 0 are unpaced
  // silently; anything else is unpaced with a warning.
  static std::optional<double> pacing_rate(std::optional<double> requested);

  explicit PlaybackPacer(double rate, Now now = Clock::now, Sleep sleep = default_sleep);

  double rate() const { return rate_; }
  // The next frame re-anchors.
  void clear_anchor() { anchor_.reset(); }
  // Waits until the frame recorded at `frame_ns` (nanoseconds since the
  // epoch) is due.
  void pace(std::uint64_t frame_ns);

 private:
  static void default_sleep(std::chrono::nanoseconds duration);

  struct Anchor {
    std::uint64_t frame_ns;
    Clock::time_point at;
  };
  double rate_;
  Now now_;
  Sleep sleep_;
  std::optional<Anchor> anchor_;
};

}  // namespace quelto::quelto_playback_base
