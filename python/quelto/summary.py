"""What quelto info tells about a recording, as plain data (the text and --json forms are made from it).

A recording is one .qlto file or the numbered files a recorder split it into (run.000.qlto,
run.001.qlto, ...), which are summarised together in number order.
"""

import collections
import os
import re

from quelto.progress import progress
from quelto.recording import Recording
from quelto.times import frame_time_text, nanoseconds_of, utc_text

_SPLIT_NAME = re.compile(r"^(?P<stem>.+)\.(?P<part>\d{3,})\.qlto$")


def group_split_files(paths):
    """The paths as recordings: lists of paths, the numbered files of one recording together, in order."""
    groups = {}
    for path in dict.fromkeys(paths):  # each file once
        match = _SPLIT_NAME.match(os.path.basename(path))
        key = (os.path.dirname(path), match["stem"]) if match else path
        groups.setdefault(key, []).append(path)
    return [sorted(group, key=_split_number) for group in groups.values()]


def _split_number(path):
    match = _SPLIT_NAME.match(os.path.basename(path))
    return int(match["part"]) if match else -1


def summarize(paths):
    """The summary of the recording made of these files (one, or the numbered files of one recording)."""
    recordings = [Recording(path, keep_invalid_points=True) for path in paths]
    tally = _Tally()
    expected = [recording.expected_frames() for recording in recordings]
    total = None if None in expected else sum(expected)
    files = []
    with progress(None, total, "frame", "info") as bar:
        for recording in recordings:
            frames_before = tally.frames
            for _, frame in recording.frames():
                tally.add(frame)
                bar.update()
            files.append(_file_summary(recording, tally.frames - frames_before))
    return {"files": files, "size_bytes": sum(file["size_bytes"] for file in files)} | tally.summary()


def _file_summary(recording, frames):
    header = recording.header
    return {
        "path": recording.path,
        "size_bytes": recording.size_bytes,
        "framing_version": header.framing_version,
        "content_profile": header.content_profile,
        "written_by_api_version": header.api_version,
        "created": utc_text(header.created_seconds, header.created_nanoseconds),
        "declared_entries": header.declared_entries,
        "frames": frames,
    }


class _Tally:
    """Running figures over frames in file order."""

    def __init__(self):
        self.frames = self.without_state = 0
        self.first = self.last = None
        self.fewest_points = self.most_points = None
        self.total_points = self.valid_points = 0
        self.sensors = collections.Counter()
        self.scan_settings = collections.Counter()

    def add(self, frame):
        if self.first is None:
            self.first, self.fewest_points, self.most_points = frame, frame.n_points, frame.n_points
        self.last = frame
        self.frames += 1
        self.fewest_points = min(self.fewest_points, frame.n_points)
        self.most_points = max(self.most_points, frame.n_points)
        self.total_points += frame.n_points
        self.valid_points += frame.n_valid_points
        state = frame.sensor_state()
        if state is None:
            self.without_state += 1
            self.sensors[(frame.device_id, None, None, None)] += 1
            return
        device, sdl = state.device, state.sdl
        self.sensors[(device.device_id, device.serial_number, device.fpga_version, device.mcu_version)] += 1
        self.scan_settings[(sdl.frame_rate_fps, sdl.hfov_deg, sdl.hfov_center_deg, sdl.ramp_bandwidth_ghz)] += 1

    def summary(self):
        summary = {
            "frames": self.frames,
            "frames_without_state": self.without_state,
            "first_frame_time": None,
            "last_frame_time": None,
            "duration_s": None,
            "first_frame_index": None,
            "last_frame_index": None,
            "points_per_frame": None,
            "valid_share": self.valid_points / self.total_points if self.total_points else None,
            "sensors": [
                {"device_id": device_id, "serial_number": serial, "fpga_version": fpga, "mcu_version": mcu,
                 "frames": count}
                for (device_id, serial, fpga, mcu), count in self.sensors.items()
            ],
            "scan_settings": [
                {"frame_rate_fps": fps, "hfov_deg": hfov, "hfov_center_deg": center, "ramp_bandwidth_ghz": bandwidth,
                 "frames": count}
                for (fps, hfov, center, bandwidth), count in self.scan_settings.items()
            ],
        }
        if self.frames:
            summary |= {
                "first_frame_time": frame_time_text(self.first),
                "last_frame_time": frame_time_text(self.last),
                "duration_s": (nanoseconds_of(self.last) - nanoseconds_of(self.first)) / 1e9,
                "first_frame_index": self.first.frame_index,
                "last_frame_index": self.last.frame_index,
                "points_per_frame": {"min": self.fewest_points, "mean": self.total_points / self.frames,
                                     "max": self.most_points},
            }
        return summary
