#pragma once
// Outages: the field faults that silence the sensor for a while. A power cut:
// the sensor sends and answers nothing, then boots afresh. A pulled cable (a
// blackout): the sensor runs on, unheard and deaf, and is found where the
// time has brought it. Asked for from any thread and in force from the moment
// the request returns; the sensor's thread steps through them, ends each when
// its time is up, and acts on what ended.

#include <chrono>
#include <mutex>
#include <optional>

namespace quelto::stelor_sim {

class Outages {
 public:
  using Clock = std::chrono::steady_clock;

  // The power goes at `now` and comes back `off_time` later. Asked for again
  // while off, the later request sets the end (a zero off-time: now).
  void power_cycle(Clock::time_point now, std::chrono::milliseconds off_time);
  // The link goes at `now` for `duration`; the same holds for a new request.
  void blackout(Clock::time_point now, std::chrono::milliseconds duration);

  // From a power cut until the step that ends it.
  bool powered_off() const;
  // From a blackout until the step that ends it.
  bool blacked_out() const;
  // Either: nothing is sent or heard.
  bool silent() const;

  struct Ended {
    bool power_cut = false;  // the sensor must boot
    bool blackout = false;
  };
  // The sensor's thread, at `now`: ends the outages whose time is up.
  Ended step(Clock::time_point now);
  // When the next outage ends; the largest time point while there is none.
  Clock::time_point next_end() const;

 private:
  mutable std::mutex mutex_;
  // When each outage in force ends; none while there is none.
  std::optional<Clock::time_point> power_back_at_;
  std::optional<Clock::time_point> link_back_at_;
};

}  // namespace quelto::stelor_sim
