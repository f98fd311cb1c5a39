/*
 * Runs the session supervisor as a single coroutine loop. Each pass reads the pipeline's
 * SensorLink counters, updates a private SessionRecord, publishes it to the shared session, and
 * then waits until the reset notifier fires or kLookInterval passes. Heartbeat and reset counts
 * are compared with the last values seen, so a moved count marks news. A primary client's control
 * adds push-destination writes and, after a reset, a bounded restore of the commanded state
 * through drive_exclusive. Cancelling the wait ends the task.
 */
#include "stelor_client/session_supervisor.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "async/notice_or_timer.h"
#include "logging_utils/log.h"
#include "stelor_client/exclusive_command.h"
#include "stelor_client/push_dest.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::SessionEvent;
using quelto_types::SessionLink;
using Clock = SessionRecord::Clock;

// How often the supervisor looks for a silence when nothing wakes it.
constexpr auto kLookInterval = std::chrono::milliseconds(50);
// How often a silent sensor that answers probes is told the push destination.
constexpr auto kPushDestinationInterval = std::chrono::seconds(1);
// Attempts at re-applying the sensor's commanded state after a reset.
constexpr unsigned kRestoreAttempts = 3;

// Gives seconds as a double for the log; a gap of 2.35 s prints as 2.4 through {:.1f}.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class Supervisor {
 public:
  explicit Supervisor(SessionLinks links) : links_(std::move(links)) {}

  asio::awaitable<void> run() {
    // The timer is created once on the coroutine's executor and re-armed on each pass.
    asio::steady_timer look(co_await asio::this_coro::executor);
    for (;;) {
      co_await observe();
      // Published after every pass, even when no event was noted, so frames_lost stays current for
      // readers.
      links_.session->write(record_);
      look.expires_after(kLookInterval);
      // A reset notice wakes the loop early, so a reset is handled without waiting out the
      // interval. Only cancellation ends the loop.
      if (co_await async::notice_or_timer(*links_.resets, look) == async::Woken::Cancelled) co_return;
    }
  }

 private:
  asio::awaitable<void> observe() {
    const stelor_pipeline::SensorLink& link = *links_.sensor_link;
    const std::uint64_t heartbeats = link.heartbeats.load(std::memory_order_acquire);
    const std::uint64_t resets = link.resets.load(std::memory_order_relaxed);
    record_.frames_lost = link.frames_lost.load(std::memory_order_relaxed);
    const auto now = Clock::now();
    if (heartbeats != heartbeats_seen_) {
      // heartbeats_seen_ starts at 0, so the first time the count moves, the sensor is marked as
      // first heard.
      const bool first = heartbeats_seen_ == 0;
      heartbeats_seen_ = heartbeats;
      const bool was_silent = record_.link == SessionLink::Silent;
      // Silent is only entered under a present last_heard, and nothing here clears last_heard, so
      // the dereference is valid.
      if (was_silent) QLOG_INFO("Sensor back after {:.1f} s of silence", seconds_between(*record_.last_heard, now));
      // Uses the time the pipeline stored for the heartbeat, read as Clock ticks since the steady
      // clock's epoch, not the time of this look. Later silence checks count from it.
      record_.last_heard = Clock::time_point(Clock::duration(link.last_heartbeat_ns.load(std::memory_order_relaxed)));
      // A reset seen together with a heartbeat takes the place of the heard or returned event,
      // because on_reset notes Connected itself.
      if (resets != resets_seen_) {
        resets_seen_ = resets;
        co_await on_reset(now);
      } else if (first || was_silent) {
        if (first) QLOG_INFO("Sensor heard");
        note(first ? SessionEvent::SensorHeard : SessionEvent::SensorReturned, SessionLink::Connected, now);
        co_await tell_push_destination();
      }
      // A pass that brought a new heartbeat does not check for silence.
      co_return;
    }
    if (record_.link == SessionLink::Connected && record_.last_heard) {
      // The allowed silence is derived from the current sensor state and the configured
      // silence_frames.
      const auto silence = stelor_pipeline::silence_after(links_.sensor_state->read(), link.silence_frames);
      // Fires once per silence: the link becomes Silent, so this branch is skipped until a
      // heartbeat sets Connected again.
      if (now - *record_.last_heard >= silence) {
        ++record_.silences;
        QLOG_WARN("Sensor silent: no heartbeat for {:.1f} s", seconds_between(*record_.last_heard, now));
        note(SessionEvent::SensorSilent, SessionLink::Silent, now);
      }
    }
    // Also runs on the same pass that noted the silence.
    if (record_.link == SessionLink::Silent) co_await tell_answering_sensor(now);
  }

  asio::awaitable<void> on_reset(Clock::time_point now) {
    ++record_.resets;
    QLOG_WARN("Sensor reset detected (reset {} of this run): resuming the session", record_.resets);
    note(SessionEvent::SensorReset, SessionLink::Connected, now);
    // An observer-only client only counts and notes the reset.
    if (!links_.control) co_return;
    co_await tell_push_destination();
    if (!links_.control->restore_state_after_reset) co_return;
    // When there is no command to restore, the link stays Connected as noted above.
    const auto command = links_.control->sdl->begin_restore();
    if (!command) co_return;
    record_.link = SessionLink::Recovering;
    // Published at once, so readers see Recovering for as long as the restore's attempts take.
    links_.session->write(record_);
    const bool restored = co_await restore(*command);
    // end_restore is called whatever the outcome, pairing with the begin_restore above.
    links_.control->sdl->end_restore();
    note(restored ? SessionEvent::StateRestored : SessionEvent::RestoreFailed, SessionLink::Connected, Clock::now());
  }

  // Re-applies `command`, as the driver of the SDL manager, until it applies.
  asio::awaitable<bool> restore(const stelor_interface_contract::SdlCommand& command) {
    // Nothing is sent when the sensor's current state already matches the command.
    if (links_.sensor_state->read().matches_command(command)) co_return true;
    for (unsigned attempt = 1; attempt <= kRestoreAttempts; ++attempt) {
      // An error, or any status other than Applied, counts as a failed attempt; there are at most
      // kRestoreAttempts (3) attempts.
      const auto outcome = co_await drive_exclusive(*links_.control->sdl, command);
      if (outcome && *outcome == quelto_types::SdlStatus::Applied) {
        QLOG_INFO("Sensor state restored after its reset: {}", command.to_string());
        co_return true;
      }
      QLOG_WARN("Restoring the sensor's state failed (attempt {}/{}): {}", attempt, kRestoreAttempts,
                outcome ? std::string(quelto_types::display_text(*outcome)) : outcome.error().to_string());
    }
    co_return false;
  }

  // A silent sensor that answers probes may have lost the push destination.
  asio::awaitable<void> tell_answering_sensor(Clock::time_point now) {
    // Writes only once probes have succeeded at least once (ok_count above 0), so a sensor that
    // answers nothing is not written to.
    if (!links_.control || links_.control->comms_health->read().ok_count == 0) co_return;
    // Rate limit: looks come every 50 ms, but a write happens at most once per second, about one
    // look in 20.
    if (pushed_at_ && now - *pushed_at_ < kPushDestinationInterval) co_return;
    co_await tell_push_destination();
  }

  asio::awaitable<void> tell_push_destination() {
    if (!links_.control || !links_.control->push_destination) co_return;
    // The time is recorded before the write, so the interval counts from the attempt whether or
    // not it succeeds.
    pushed_at_ = Clock::now();
    co_await write_push_destination(links_.control->register_io, *links_.control->push_destination);
  }

  // Every event also sets the link, so each caller passes the link state that goes with its event.
  void note(SessionEvent event, SessionLink link, Clock::time_point at) {
    record_.last_event = event;
    record_.last_event_at = at;
    record_.link = link;
  }

  SessionLinks links_;
  SessionRecord record_;
  // The last heartbeat count seen; 0 until the first heartbeat.
  std::uint64_t heartbeats_seen_ = 0;
  std::uint64_t resets_seen_ = 0;
  // The time of the last push-destination write; none before the first.
  std::optional<Clock::time_point> pushed_at_;
};

}  // namespace

// The Supervisor lives in the coroutine frame for the whole life of the task.
asio::awaitable<void> run_session_supervisor(SessionLinks links) {
  Supervisor supervisor(std::move(links));
  co_await supervisor.run();
}

}  // namespace quelto::stelor_client
