"""One frame as the binary WebSocket message the page draws.

Layout, little-endian: the magic b"QLV1", the byte length M of a JSON text, the number N of points sent,
the JSON text (space-padded so that M is a multiple of 4), then float32 arrays: N x 3 positions (x, y, z
interleaved, metres), and one array of N values per name in ATTRIBUTES, in that order. Only valid points
travel; the JSON text holds what the side panel shows about the frame and where it came from.
"""

import json
import struct

import numpy as np

MAGIC = b"QLV1"
_PREFIX = struct.Struct("<4sII")
# The colour attributes besides height (z, already in the positions), and the stored field each comes from.
ATTRIBUTES = (
    ("velocity", "doppler_mps"),
    ("snr", "snr"),
    ("reflectance", "calibrated_reflectance"),
    ("range", "range_m"),
)


def encode(frame, details):
    """The message of a frame's valid points, with `details` (a JSON-ready dict) merged into its text."""
    records = frame.point_records()
    valid = records["drop_reason"] == 1
    positions = frame.valid_xyz()
    elevations = records["elevation_rad"][valid]
    text = json.dumps(details | {
        "frame_index": frame.frame_index,
        "timestamp": [frame.timestamp_seconds, frame.timestamp_nanoseconds],
        "points": frame.n_points,
        "valid_points": frame.n_valid_points,
        "elevation_span_rad": [float(elevations.min()), float(elevations.max())] if len(elevations) else None,
        "attributes": [name for name, _ in ATTRIBUTES],
    }).encode()
    text += b" " * (-len(text) % 4)
    arrays = [np.ascontiguousarray(positions, "<f4").ravel()]
    arrays += [np.ascontiguousarray(records[field][valid], "<f4") for _, field in ATTRIBUTES]
    return b"".join([_PREFIX.pack(MAGIC, len(text), len(positions)), text] + [array.tobytes() for array in arrays])

