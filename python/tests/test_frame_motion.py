"""QueltoFrame.ego_velocity and QueltoFrame.motion: on generated frames with a known velocity, against the C
functions of libquelto.so (through ctypes), and on live frames of the stelor-sim program moving at a known
velocity."""

import ctypes
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import quelto_api as q
from moving_sensor import frames_of_moving_sensor, on_target_track

TRUTH = (1.5, -0.5, 0.2)


def directions(azimuth, elevation):
    return np.column_stack([np.cos(elevation) * np.cos(azimuth), np.cos(elevation) * np.sin(azimuth), np.sin(elevation)])


def field(velocity=TRUTH, columns=60, rows=24):
    """A 45 x 30 degree field of still surfaces seen by a sensor moving at velocity, as a points() matrix."""
    azimuth, elevation = np.meshgrid(np.radians(np.linspace(-22.5, 22.5, columns)),
                                     np.radians(np.linspace(-15, 15, rows)), indexing="ij")
    matrix = np.zeros((columns * rows, 12))
    matrix[:, 0] = 6.0
    matrix[:, 1] = azimuth.ravel()
    matrix[:, 2] = elevation.ravel()
    matrix[:, 3] = -(directions(matrix[:, 1], matrix[:, 2]) @ np.asarray(velocity, np.float32))
    matrix[:, 9] = 1  # valid
    return matrix


def frame_with_a_mover():
    """The field with a block of points coming closer at 2 m/s and a few dropped points with wild Doppler."""
    matrix = field()
    mover = (matrix[:, 1] < np.radians(-15)) & (np.abs(matrix[:, 2]) < np.radians(5))
    matrix[mover, 3] -= 2.0
    dropped = np.arange(len(matrix)) % 50 == 3
    matrix[dropped, 3] = 40.0
    matrix[dropped, 9] = 51
    return q.QueltoFrame.synthetic(matrix, frame_index=3), mover & ~dropped, dropped


def test_the_estimate_and_its_quality():
    frame, mover, dropped = frame_with_a_mover()
    estimate = frame.ego_velocity()
    assert isinstance(estimate, q.EgoVelocity)
    np.testing.assert_allclose([estimate.vx, estimate.vy, estimate.vz], TRUTH, atol=1e-4)
    usable = int((~dropped).sum())
    assert estimate.n_points == usable == frame.n_valid_points
    assert estimate.n_inliers == usable - int(mover.sum())
    assert estimate.inlier_share == pytest.approx(estimate.n_inliers / usable, rel=1e-6)
    assert 0 <= estimate.residual_rms_mps < 1e-4
    assert repr(estimate).startswith("EgoVelocity(vx=")
    assert f"n_inliers={estimate.n_inliers}, n_points={usable})" in repr(estimate)


def test_compensated_velocities_and_the_moving_mask():
    frame, mover, dropped = frame_with_a_mover()
    compensated, moving = frame.motion()
    assert compensated.dtype == np.float32 and compensated.shape == (frame.n_points,)
    assert moving.dtype == np.bool_ and moving.shape == (frame.n_points,)
    np.testing.assert_array_equal(moving, mover)
    assert np.isnan(compensated[dropped]).all()
    np.testing.assert_allclose(compensated[mover], -2.0, atol=1e-4)
    np.testing.assert_allclose(compensated[~mover & ~dropped], 0.0, atol=1e-4)
    # Rows line up with the other views: the valid rows are those of valid_xyz().
    assert frame.valid_xyz()[moving[frame.valid_mask()]].shape == (int(mover.sum()), 3)
    # The threshold is a setting: at 2.5 m/s nothing here moves, at 0 every tiny residual does.
    assert not frame.motion(threshold=2.5)[1].any()
    assert frame.motion(threshold=1.99)[1].sum() == mover.sum()


def test_threads_sharing_a_frame_get_the_same_answers():
    frame, mover, _ = frame_with_a_mover()
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: (frame.ego_velocity(), frame.motion()), range(16)))
    first = results[0][0]
    for estimate, (compensated, moving) in results:
        assert (estimate.vx, estimate.vy, estimate.vz, estimate.n_inliers) == (first.vx, first.vy, first.vz,
                                                                               first.n_inliers)
        np.testing.assert_array_equal(moving, mover)


@pytest.mark.parametrize("threshold, error", [(-0.1, ValueError), (float("nan"), ValueError), ("fast", TypeError)])
def test_a_bad_threshold_is_refused_by_name(threshold, error):
    frame, _, _ = frame_with_a_mover()
    with pytest.raises(error, match="threshold"):
        frame.motion(threshold=threshold)


def one_column():
    matrix = field(columns=1, rows=200)
    matrix[:, 1] = 0.0
    return q.QueltoFrame.synthetic(matrix)


@pytest.mark.parametrize("frame", [q.QueltoFrame(), q.create_test_frame(elevations=4, azimuths=4),
                                   q.QueltoFrame.synthetic(field(columns=7, rows=7)), one_column()],
                         ids=["no points", "16 points", "49 points", "a single column of directions"])
def test_a_frame_that_cannot_tell_gives_none(frame):
    assert frame.ego_velocity() is None
    assert frame.motion() is None
    assert frame.motion(threshold=1.0) is None


class CMotion:
    """The C ego-velocity and motion functions of libquelto.so through ctypes."""

    class EgoVelocity(ctypes.Structure):
        _fields_ = [("vx_mps", ctypes.c_float), ("vy_mps", ctypes.c_float), ("vz_mps", ctypes.c_float),
                    ("inlier_share", ctypes.c_float), ("residual_rms_mps", ctypes.c_float),
                    ("n_inliers", ctypes.c_uint32), ("n_points", ctypes.c_uint32)]

    def __init__(self):
        self.lib = ctypes.CDLL(os.environ["QUELTO_LIBRARY"])
        self.lib.quelto_points_ego_velocity.restype = ctypes.c_int32
        self.lib.quelto_points_ego_velocity.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
        self.lib.quelto_points_motion.restype = ctypes.c_int64
        self.lib.quelto_points_motion.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_float,
                                                  ctypes.c_void_p, ctypes.c_void_p]

    def ego_velocity(self, records):
        out = self.EgoVelocity()
        status = self.lib.quelto_points_ego_velocity(records.ctypes.data, len(records), ctypes.byref(out))
        return status, out

    def motion(self, records, ego, threshold):
        compensated = np.empty(len(records), np.float32)
        moving = np.empty(len(records), np.bool_)
        count = self.lib.quelto_points_motion(records.ctypes.data, len(records), ctypes.byref(ego), threshold,
                                              compensated.ctypes.data, moving.ctypes.data)
        return count, compensated, moving


def test_the_c_functions_give_what_python_gives():
    c = CMotion()
    frame, mover, _ = frame_with_a_mover()
    records = frame.point_records()
    status, ego = c.ego_velocity(records)
    estimate = frame.ego_velocity()
    assert status == 0
    assert (ego.vx_mps, ego.vy_mps, ego.vz_mps) == (estimate.vx, estimate.vy, estimate.vz)
    assert (ego.n_inliers, ego.n_points) == (estimate.n_inliers, estimate.n_points)
    count, compensated, moving = c.motion(records, ego, 0.25)
    python_compensated, python_moving = frame.motion()
    assert count == mover.sum()
    np.testing.assert_array_equal(moving, python_moving)
    np.testing.assert_array_equal(compensated, python_compensated)
    assert c.ego_velocity(one_column().point_records())[0] == 2


def test_live_frames_of_a_moving_sensor(software_sensor):
    """stelor-sim moving forward and to the left: the live estimate is the sensor's velocity, the target moves."""
    truth = (2.0, 0.5, 0.0)
    for frame in frames_of_moving_sensor(software_sensor, truth):
        estimate = frame.ego_velocity()
        assert estimate is not None
        np.testing.assert_allclose([estimate.vx, estimate.vy, estimate.vz], truth, atol=0.05)
        compensated, moving = frame.motion()
        on_track = on_target_track(frame.xyz())
        valid = frame.valid_mask()
        assert (on_track & valid).sum() > 100 and moving[on_track & valid].mean() > 0.9
        assert moving[~on_track & valid].mean() < 0.01
        np.testing.assert_allclose(np.median(compensated[on_track & moving]), 1.5, atol=0.1)
