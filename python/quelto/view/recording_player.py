"""A recording played to the viewer: its frames at the recorded pace times a speed, looping at the end,
with play, pause, step and seek from the page.

The recording is read through once at the start, for its frame times (with a progress bar on a terminal
when that takes a while). Frames are then read in file order; a seek back or far ahead reads again from
the start (the recording has no index), so recently shown frames are kept to make stepping back cheap.
"""

import asyncio
import collections
import itertools
import math
import os

from quelto.errors import UserError
from quelto.progress import progress
from quelto.recording import FrameRange
from quelto.times import nanoseconds_of
from quelto.view.frame_message import encode
from quelto.view.sensor_status import frame_status

_SPEED_RANGE = (0.05, 20.0)
_KEPT_FRAMES = 32
# A gap between frames longer than this (joined recordings, a clock jump) plays as a normal frame period.
_LONGEST_GAP_S = 10.0
_DEFAULT_PERIOD_S = 0.1


class RecordingPlayer:
    """Plays a quelto.recording.Recording; control() and run() are called on the server's event loop."""

    def __init__(self, recording):
        self._recording = recording
        frames = progress(recording.frames(), recording.expected_frames(), "frame", "reading")
        self._times_ns = [nanoseconds_of(frame) for _, frame in frames]
        if not self._times_ns:
            raise UserError(f"{recording.path} holds no frames")
        self._kept = collections.OrderedDict()  # position -> frame, most recently shown last
        self._reader, self._next_position = None, None
        self._sequence = itertools.count()
        self.position, self.playing, self.speed = 0, True, 1.0
        self._changed = asyncio.Event()

    @property
    def frame_count(self):
        return len(self._times_ns)

    def hello(self):
        return {"source": "file", "name": os.path.basename(self._recording.path), "frames": self.frame_count,
                "duration_s": (self._times_ns[-1] - self._times_ns[0]) / 1e9}

    def control(self, request):
        """Applies a page's request: {"play": bool}, {"speed": x}, {"seek": position} or {"step": +-n}, or
        several at once. A request with any value that cannot be applied is left alone as a whole."""
        changes = _checked(request)
        if changes is None:
            return
        if "play" in changes:
            self.playing = changes["play"]
        if "speed" in changes:
            self.speed = min(max(changes["speed"], _SPEED_RANGE[0]), _SPEED_RANGE[1])
        if "seek" in changes:
            self.position = min(max(int(changes["seek"]), 0), self.frame_count - 1)
        if "step" in changes:
            self.playing = False
            self.position = min(max(self.position + changes["step"], 0), self.frame_count - 1)
        self._changed.set()

    async def run(self, publish):
        """Publishes the current frame whenever it or the playing state changes; never returns."""
        while True:
            self._changed.clear()
            shown = self.position
            publish(await asyncio.to_thread(self._message, shown))
            if self._changed.is_set():
                continue
            try:
                await asyncio.wait_for(self._changed.wait(), self._period_after(shown) if self.playing else None)
            except TimeoutError:
                self.position = (shown + 1) % self.frame_count

    def _message(self, position):
        frame = self._frame_at(position)
        details = {"source": "file", "sequence": next(self._sequence), "position": position,
                   "frames": self.frame_count, "time_s": (self._times_ns[position] - self._times_ns[0]) / 1e9,
                   "playing": self.playing, "speed": self.speed}
        return encode(frame, details | frame_status(frame))

    def _frame_at(self, position):
        if position in self._kept:
            self._kept.move_to_end(position)
            return self._kept[position]
        if self._next_position != position:
            self._reader = self._recording.frames(FrameRange(position))
        _, frame = next(self._reader)
        self._next_position = position + 1
        self._kept[position] = frame
        if len(self._kept) > _KEPT_FRAMES:
            self._kept.popitem(last=False)
        return frame

    def _period_after(self, position):
        if position + 1 >= self.frame_count:
            return _DEFAULT_PERIOD_S / self.speed
        gap_s = (self._times_ns[position + 1] - self._times_ns[position]) / 1e9
        return (gap_s if 0 <= gap_s <= _LONGEST_GAP_S else _DEFAULT_PERIOD_S) / self.speed


def _checked(request):
    """The request's values by key, as they are applied; None when any of them cannot be."""
    checked = {key: check(request[key]) for key, check in _CHECKS.items() if key in request}
    return None if None in checked.values() else checked


def _finite(value):
    """A JSON number as a finite float; None for anything else, an integer too large for a float included."""
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) else None


def _integer(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


# What each request key takes: its value as applied, or None when it is of the wrong kind.
_CHECKS = {
    "play": lambda value: value if isinstance(value, bool) else None,
    "speed": _finite,
    "seek": _finite,
    "step": _integer,
}
