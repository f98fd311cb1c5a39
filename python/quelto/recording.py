"""A recording as the commands read it: the library's playback, the file header, and a range of frames.

Every failure a user can cause (a missing file, a file that is no recording, a legacy recording, a frame
range beyond the end) surfaces as a UserError carrying one line.
"""

import dataclasses
import itertools
import os
import struct

import quelto_api

from quelto.errors import UserError, os_error_text

# The .qlto prefix and file header (40 bytes): magic, header size, framing version, content profile, a
# reserved byte, creation seconds and nanoseconds, writer's API version, entry-header size, entry count.
_HEADER = struct.Struct("<4sIHBBQIIIQ")
CONTENT_PROFILES = ("Unspecified", "Frames", "StatelessFrames", "UnassembledPoints", "Peaks", "SensorState")


@dataclasses.dataclass(frozen=True)
class FileHeader:
    """What a recording's header says about the file (the library has checked it before)."""

    framing_version: int
    content_profile: str
    created_seconds: int
    created_nanoseconds: int
    api_version: str
    declared_entries: int  # 0 until the writer completed the file

    @staticmethod
    def read(path, api_version):
        with open(path, "rb") as file:
            fields = _HEADER.unpack(file.read(_HEADER.size))
        _, _, version, profile, _, seconds, nanoseconds, _, _, entries = fields
        name = CONTENT_PROFILES[profile] if profile < len(CONTENT_PROFILES) else f"profile {profile}"
        return FileHeader(version, name, seconds, nanoseconds, api_version, entries)


@dataclasses.dataclass(frozen=True)
class FrameRange:
    """Frames start..stop-1 by their position in the recording (0 is the first); stop None is the end."""

    start: int = 0
    stop: int | None = None

    @staticmethod
    def parse(text):
        """Reads A:B, where either end may be left out ("10:", ":50", ":")."""
        start_text, colon, stop_text = text.partition(":")
        try:
            if not colon:
                raise ValueError
            start = int(start_text) if start_text.strip() else 0
            stop = int(stop_text) if stop_text.strip() else None
        except ValueError:
            raise UserError(f"bad frame range {text!r}: expected A:B, for example 0:100 (either end may be left out)")
        if start < 0 or (stop is not None and stop < 0):
            raise UserError(f"bad frame range {text!r}: frame positions start at 0")
        if stop is not None and stop <= start:
            raise UserError(f"bad frame range {text!r}: the end must come after the start")
        return FrameRange(start, stop)


class Recording:
    """One .qlto file opened for reading its frames in file order."""

    def __init__(self, path, keep_invalid_points):
        self.path = os.fspath(path)
        self._playback = quelto_api.QueltoPlayback(keep_invalid_points=keep_invalid_points)
        try:
            self._playback.open(self.path)
            self.header = FileHeader.read(self.path, self._playback.api_version)
            self.size_bytes = os.path.getsize(self.path)
        except OSError as error:
            raise UserError(os_error_text(error)) from None
        except ValueError as error:  # a path the library refuses, such as one holding a NUL byte
            raise UserError(str(error)) from None

    def frames(self, selection=FrameRange()):
        """Yields (position, frame) for the selected frames; a selection past the last frame is an error."""
        self._playback.reset()
        count = 0
        for position, frame in enumerate(itertools.islice(self._frames(), selection.stop)):
            count = position + 1
            if position >= selection.start:
                yield position, frame
        if selection.start > 0 and selection.start >= count:
            raise UserError(f"{self.path} holds {count} frames, none at position {selection.start} or later")

    def expected_frames(self, selection=FrameRange()):
        """How many frames `frames(selection)` will yield, as far as the header tells, or None."""
        if self.header.declared_entries == 0:
            return None
        stop = self.header.declared_entries if selection.stop is None else min(selection.stop,
                                                                               self.header.declared_entries)
        return max(stop - selection.start, 0)

    def _frames(self):
        while True:
            try:
                yield next(self._playback)
            except StopIteration:
                return
            except OSError as error:
                raise UserError(f"{self.path}: {os_error_text(error)}") from None
