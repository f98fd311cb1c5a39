"""Frames of the stelor-sim program moving at a known velocity, and where its moving target runs."""

import itertools

import numpy as np

import quelto_api as q
from conftest import free_udp_port, loopback_config


def frames_of_moving_sensor(software_sensor, velocity, count=2):
    """count whole live frames of stelor-sim moving at velocity (vx, vy, vz in m/s): frames that lost no
    ramp on the way (a busy machine loses some), after the first, which may start halfway."""
    port = free_udp_port()
    control = software_sensor("--state", "PointCloud", "--fps", "20", "--push-to", f"127.0.0.1:{port}",
                              "--data-port", str(port), "--ego-velocity", ",".join(map(str, velocity)))
    with q.StelorClient(loopback_config(port, control, receiver_channel_capacity=1024)) as client:
        whole = (frame for frame in itertools.islice(client, 1, 100) if frame.host_state().dropped_ramps == 0)
        frames = list(itertools.islice(whole, count))
    assert len(frames) == count, "the machine was too busy to take in whole frames"
    return frames


def on_target_track(xyz):
    """Which of the points (rows of xyz) lie on the track of the moving target: a ball of radius 0.4 m that
    runs along -10 degrees azimuth from 4 to 9 m away at 1.5 m/s; all else stands still."""
    xyz = np.asarray(xyz, np.float64)
    track = np.array([np.cos(np.radians(-10)), np.sin(np.radians(-10)), 0.0])
    along = xyz @ track
    across = np.linalg.norm(xyz - np.outer(along, track), axis=1)
    return (across < 0.45) & (along > 3.6) & (along < 9.4)
