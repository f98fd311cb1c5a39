"""One frame as the binary WebSocket message the page draws.

Layout, little-endian: the magic b"QLV1", the byte length M of a JSON text, the number N of points sent,
the JSON text (space-padded so that M is a multiple of 4), then float32 arrays: N x 3 positions (x, y, z
interleaved, metres), and one array of N values per name in ATTRIBUTES, in that order. Only valid points
travel; the JSON text holds what the side panel shows about the frame and where it came from, and its
"ego_velocity" the sensor's own velocity estimated from the frame (null when the frame cannot tell).
Of the attributes, "compensated_velocity" is the radial velocity left after taking out the sensor's own
motion (m/s) and "moving" is 1 for a point labelled moving and 0 for a static one; both are NaN for every
point of a frame without an estimate.
"""

import json
import struct

import numpy as np

MAGIC = b"QLV1"
_PREFIX = struct.Struct("<4sII")
# The colour attributes besides height (z, already in the positions) and the stored field each comes from,
# then those the frame's ego-motion gives.
STORED_ATTRIBUTES = (
    ("velocity", "doppler_mps"),
    ("snr", "snr"),
    ("reflectance", "calibrated_reflectance"),
    ("range", "range_m"),
)
MOTION_ATTRIBUTES = ("compensated_velocity", "moving")
ATTRIBUTES = tuple(name for name, _ in STORED_ATTRIBUTES) + MOTION_ATTRIBUTES


def encode(frame, details):
    """The message of a frame's valid points, with `details` (a JSON-ready dict) merged into its text."""
    records = frame.point_records()
    valid = records["drop_reason"] == 1
    positions = frame.valid_xyz()
    elevations = records["elevation_rad"][valid]
    ego, motion = _ego_motion(frame, valid)
    text = json.dumps(details | {
        "frame_index": frame.frame_index,
        "timestamp": [frame.timestamp_seconds, frame.timestamp_nanoseconds],
        "points": frame.n_points,
        "valid_points": frame.n_valid_points,
        "elevation_span_rad": [float(elevations.min()), float(elevations.max())] if len(elevations) else None,
        "ego_velocity": ego,
        "attributes": list(ATTRIBUTES),
    }).encode()
    text += b" " * (-len(text) % 4)
    arrays = [positions.ravel()] + [records[field][valid] for _, field in STORED_ATTRIBUTES] + motion
    payload = [np.ascontiguousarray(array, "<f4").tobytes() for array in arrays]
    return b"".join([_PREFIX.pack(MAGIC, len(text), len(positions)), text] + payload)


def _ego_motion(frame, valid):
    """The estimate as the panel shows it (or None), and the motion arrays of the valid points."""
    estimate = frame.ego_velocity()
    motion = frame.motion() if estimate is not None else None
    if motion is None:
        unknown = np.full(int(valid.sum()), np.nan, np.float32)
        return None, [unknown, unknown]
    compensated, moving = motion[0][valid], motion[1][valid]
    return {
        "vx": estimate.vx, "vy": estimate.vy, "vz": estimate.vz,
        "inlier_share": estimate.inlier_share,
        "moving_points": int(moving.sum()),
    }, [compensated, moving]
