"""The one-line status of a live client: frames, points per second, drops, time-sync quality, comms verdict, and
what became of the sensor when it fell silent or started again."""

import time

import quelto_api

# On a terminal the line is rewritten in place a few times a second; elsewhere (a log file, a pipe) a new
# line follows each second, so that the log stays readable.
_TERMINAL_INTERVAL = 0.25
_LOG_INTERVAL = 1.0
_CLEAR_TO_END = "\x1b[K"
# How long after a sensor started again the status says so: long enough to be read on a line that changes
# four times a second, short enough that it does not linger as news.
_RESTART_NOTICE_MS = 5000
_RESTART_NOTICES = {
    quelto_api.SessionEvent.SensorReset: "sensor restarted",
    quelto_api.SessionEvent.StateRestored: "sensor restarted",
    quelto_api.SessionEvent.RestoreFailed: "sensor restarted, its state not restored",
}


def session_notice(session):
    """What the user should hear about the sensor from a client's SessionState, or None: "sensor silent for N s"
    while the link is silent, "sensor restarted" while its state is restored and for a while after."""
    if session.link == quelto_api.SessionLink.Silent:
        return f"sensor silent for {session.since_heard_ms // 1000} s"
    # A restore that takes its retries may outlast the notice's time; the notice lasts while it runs.
    recent = session.last_event_age_ms < _RESTART_NOTICE_MS or session.link == quelto_api.SessionLink.Recovering
    return _RESTART_NOTICES.get(session.last_event) if recent else None


class LiveStatus:
    """Counts the frames taken from a client and shows how the run goes on `stream`."""

    def __init__(self, stream):
        self._stream = stream
        self._in_place = stream.isatty()
        self._interval = _TERMINAL_INTERVAL if self._in_place else _LOG_INTERVAL
        self.frames = self.points = self.dropped_ramps = self.missed_frames = 0
        self._last_index = None
        self._started = self._shown_at = time.monotonic()
        self._points_since_shown = 0

    def count(self, frame):
        if self.frames == 0:  # the rate counts from the first frame, not from the wait for the sensor
            self._started = self._shown_at = time.monotonic()
        self.frames += 1
        self.points += frame.n_points
        self._points_since_shown += frame.n_points
        host = frame.host_state()
        if host is not None:
            self.dropped_ramps += host.dropped_ramps
        # Frame indices follow the sensor's frame counter, so a gap is frames lost whole; a restarted
        # stream counts from 1 again and is no loss.
        if self._last_index is not None and frame.frame_index > self._last_index + 1:
            self.missed_frames += frame.frame_index - self._last_index - 1
        self._last_index = frame.frame_index

    def show(self, client):
        """Shows the line when its interval has passed since the last one."""
        if time.monotonic() - self._shown_at >= self._interval:
            self._write(client)

    def close(self, client):
        """Shows the final line, with the points per second of the whole run, and leaves the cursor on a
        fresh line."""
        self._points_since_shown, self._shown_at = self.points, self._started
        self._write(client)
        if self._in_place:
            self._stream.write("\n")
            self._stream.flush()

    def line(self, client, points_per_second):
        notice = session_notice(client.session())
        return (f"frames {self.frames}  points/s {points_per_second:,.0f}  dropped ramps {self.dropped_ramps}  "
                f"missed frames {self.missed_frames}  time sync {client.time_sync_state().quality.name}  "
                f"comms {client.comms_health().verdict.name.lower()}" + (f"  {notice}" if notice else ""))

    def _write(self, client):
        now = time.monotonic()
        rate = self._points_since_shown / max(now - self._shown_at, 1e-9)
        self._shown_at, self._points_since_shown = now, 0
        text = self.line(client, rate)
        self._stream.write(f"\r{text}{_CLEAR_TO_END}" if self._in_place else f"{text}\n")
        self._stream.flush()
