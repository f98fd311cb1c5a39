import numpy as np
import pytest

import quelto_api as q

DEG = np.float32(0.017453292)


def test_default_curved_wall():
    frame = q.create_test_frame()
    points = frame.points()
    assert frame.n_points == 23040 and frame.carries_state and frame.device_id == "SIM-SW"
    np.testing.assert_array_equal(points[:, 0], 10.0)
    np.testing.assert_array_equal(points[:, 4], 10.0)
    np.testing.assert_array_equal(points[:, 9], 1)
    np.testing.assert_array_equal(points[:, 10], 11)
    assert points[0, 1] == pytest.approx(-45 * DEG) and points[0, 2] == pytest.approx(22.5 * DEG)
    assert points[719, 1] == pytest.approx(45 * DEG)
    assert points[-1, 2] == pytest.approx(-22.5 * DEG)
    assert points[8, 6] == 16384 and points[8, 11] == 15368


def test_single_point_and_empty_grids():
    one = q.create_test_frame(elevations=1, azimuths=1).points()
    assert one.shape == (1, 12)
    assert one[0, 1] == pytest.approx(-45 * DEG) and one[0, 2] == pytest.approx(22.5 * DEG)
    empty = q.create_test_frame(elevations=0)
    assert empty.n_points == 0 and empty.carries_state


def test_arguments_by_position_and_keyword():
    frame = q.create_test_frame(5, 6, 7, 2, 3, 4.5, False)
    assert (frame.timestamp_seconds, frame.timestamp_nanoseconds, frame.frame_index, frame.n_points) == (5, 6, 7, 6)
    assert frame.points()[0, 0] == 4.5


def test_drop_center():
    frame = q.create_test_frame(drop_center=True)
    points = frame.points()
    center = (np.abs(points[:, 1] / DEG) < 11.25) & (np.abs(points[:, 2] / DEG) < 5.625)
    np.testing.assert_array_equal(points[:, 9] == 2, center)
    assert center.any()
    assert frame.valid_points().shape[0] == frame.n_points - center.sum()


def test_grid_limits():
    with pytest.raises(ValueError, match="^elevations and azimuths must each be at most 65535, got 65536 and 720$"):
        q.create_test_frame(elevations=65536)
    with pytest.raises(ValueError, match=r"got 65535 \* 65535 = 4294836225$"):
        q.create_test_frame(elevations=65535, azimuths=65535)
    with pytest.raises(OverflowError, match="argument 'timestamp_nanoseconds'"):
        q.create_test_frame(timestamp_nanoseconds=2**31)
