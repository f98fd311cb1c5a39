"""Exported points: one packed record per point, with the field names point-cloud tools look for.

x, y, z are what every reader places; `intensity` is the name PCL, Open3D and CloudCompare give the
return strength (here the calibrated reflectance in dB); `range`, `t` (time since the scan started, in
nanoseconds) and the rest follow the usual lidar point types and load as scalar fields elsewhere.
"""

import dataclasses

import numpy as np


@dataclasses.dataclass(frozen=True)
class Column:
    name: str
    dtype: str
    meaning: str


COLUMNS = (
    Column("x", "<f4", "metres, forward"),
    Column("y", "<f4", "metres, left"),
    Column("z", "<f4", "metres, up"),
    Column("velocity", "<f4", "radial velocity in m/s, positive away from the sensor"),
    Column("snr", "<f4", "signal-to-noise ratio, linear"),
    Column("intensity", "<f4", "calibrated reflectance in dB"),
    Column("range", "<f4", "metres from the sensor"),
    Column("azimuth", "<f4", "radians, positive to the left"),
    Column("elevation", "<f4", "radians, positive upwards"),
    Column("channel", "<u2", "receive channel, 0 to 7"),
    Column("drop_reason", "u1", "1 for a valid point, else why it was dropped"),
    Column("t", "<u4", "nanoseconds since the frame started"),
)
FRAME_COLUMN = Column("frame", "<u4", "the frame index (only in merged files)")

# The library's stored fields behind the exported ones that are copied as they are.
_STORED = {
    "velocity": "doppler_mps",
    "snr": "snr",
    "intensity": "calibrated_reflectance",
    "range": "range_m",
    "azimuth": "azimuth_rad",
    "elevation": "elevation_rad",
    "drop_reason": "drop_reason",
    "t": "timestamp_nanosecs",
}
# The eight receive channels are interleaved 32 elevation lines apart.
_LINES_PER_CHANNEL = 32


def columns(with_frame):
    return COLUMNS + (FRAME_COLUMN,) if with_frame else COLUMNS


def record_type(with_frame):
    """The packed little-endian record of one point."""
    return np.dtype([(column.name, column.dtype) for column in columns(with_frame)])


def point_columns(frame, with_frame):
    """The frame's points as one array per column of columns(with_frame), in the frame's order."""
    stored = frame.point_records()
    x, y, z = frame.xyz().T
    values = {"x": x, "y": y, "z": z}
    values |= {name: stored[field] for name, field in _STORED.items()}
    values["channel"] = stored["elevation_idx"] // _LINES_PER_CHANNEL
    if with_frame:
        values["frame"] = np.full(frame.n_points, frame.frame_index)
    return {column.name: np.asarray(values[column.name], column.dtype) for column in columns(with_frame)}


class Packer:
    """Packs point columns into records of a record type, the layout of binary point files.

    One buffer serves frame after frame, so that packing touches no fresh memory once it has grown to
    the largest frame.
    """

    def __init__(self, record_type):
        self._records = np.empty(0, record_type)

    def pack(self, point_columns):
        """The records of point_columns(), valid until the next call."""
        count = len(point_columns["x"])
        if len(self._records) < count:
            self._records = np.empty(count, self._records.dtype)
        records = self._records[:count]
        for name in records.dtype.names:
            records[name] = point_columns[name]
        return records
