"""quelto picture and quelto.plot.frame: what is drawn, and a PNG of the promised size that is not blank."""

import struct

import matplotlib.image
import numpy as np
import pytest
from matplotlib.figure import Figure

import quelto_api as q
from quelto import plot


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])  # the IHDR chunk's width and height


def coloured_pixels(path):
    rgb = matplotlib.image.imread(path)[..., :3]
    return int(((rgb.max(axis=2) - rgb.min(axis=2)) > 0.25).sum())  # text and frames are grey


def test_a_picture_of_a_recorded_frame(tmp_path, make_recording, quelto):
    wall = q.create_test_frame(timestamp_seconds=1_700_000_000, frame_index=41)
    no_valid_point = wall.with_points(np.where(np.arange(12) == 9, 42.0, wall.points()))
    recording = make_recording("wall.qlto", [no_valid_point, wall])
    outcome = quelto("picture", recording, "--frame", 1, "-o", tmp_path / "wall.png")
    assert (outcome.status, outcome.err) == (0, "")
    assert outcome.out == f"drew frame 1 (index 41) to {tmp_path / 'wall.png'}\n"
    assert quelto("picture", recording, "-o", tmp_path / "nothing.png").status == 0  # --frame 0 by default
    assert png_size(tmp_path / "wall.png") == png_size(tmp_path / "nothing.png") == (1600, 1000)
    # The colour bars are coloured in both; the points add many coloured pixels to the first.
    assert coloured_pixels(tmp_path / "wall.png") > coloured_pixels(tmp_path / "nothing.png") + 20_000


def test_the_figure_draws_each_valid_point_in_every_view(frames):
    frame = frames[0]
    figure = plot.frame(frame)
    assert isinstance(figure, Figure)
    assert figure._suptitle.get_text() == (
        f"frame 500  ·  2023-11-14T22:13:20.000000000Z  ·  SIM-SW  ·  {frame.n_points} points, "
        f"{frame.n_valid_points} valid")
    valid = frame.valid_mask()
    x, y, z = frame.xyz()[valid].T
    stored = frame.points()[valid]
    azimuth, elevation = np.degrees(stored[:, 1].astype(np.float32)), np.degrees(stored[:, 2].astype(np.float32))
    expected = {
        "bird's-eye view": (y, x, z),
        "side view": (x, z, z),
        "range image by range": (azimuth, elevation, stored[:, 0]),
        "range image by radial velocity": (azimuth, elevation, stored[:, 3]),
    }
    drawn = {axes.get_title(): axes for axes in figure.axes if axes.get_title()}
    assert sorted(drawn) == sorted(expected)
    for title, (horizontal, vertical, colour) in expected.items():
        [points] = drawn[title].collections
        np.testing.assert_allclose(points.get_offsets(), np.column_stack([horizontal, vertical]), rtol=1e-6,
                                   err_msg=title)
        np.testing.assert_array_equal(points.get_array(), np.asarray(colour, np.float32), err_msg=title)
    assert drawn["bird's-eye view"].xaxis_inverted()  # left is on the left, seen from above


def test_moving_points_are_ringed_when_the_frame_tells_the_sensors_velocity():
    # A 45 x 30 degree field seen by a sensor moving forward at 2 m/s, with a patch coming closer at 1 m/s.
    azimuth, elevation = (a.ravel() for a in np.meshgrid(np.radians(np.linspace(-22.5, 22.5, 60)),
                                                          np.radians(np.linspace(-15, 15, 24))))
    matrix = np.zeros((azimuth.size, 12))
    matrix[:, 0], matrix[:, 1], matrix[:, 2], matrix[:, 9] = 5.0, azimuth, elevation, 1
    matrix[:, 3] = -2.0 * np.cos(elevation) * np.cos(azimuth)
    patch = (np.degrees(azimuth) > 10) & (np.abs(np.degrees(elevation)) < 4)
    matrix[patch, 3] -= 1.0
    frame = q.QueltoFrame.synthetic(matrix)
    figure = plot.frame(frame)
    assert figure._suptitle.get_text().endswith(f"sensor velocity (2.00, 0.00, 0.00) m/s, {patch.sum()} points moving")
    drawn = {axes.get_title(): axes for axes in figure.axes if axes.get_title()}
    image = drawn["range image by compensated radial velocity, moving points ringed"]
    points, rings = image.collections
    np.testing.assert_allclose(points.get_array(), frame.motion()[0], atol=1e-6)
    np.testing.assert_allclose(rings.get_offsets(), np.degrees(matrix[patch][:, 1:3]).astype(np.float32), rtol=1e-6)
    x, y, _ = frame.xyz()[patch].T
    np.testing.assert_allclose(drawn["bird's-eye view"].collections[1].get_offsets(), np.column_stack([y, x]),
                               rtol=1e-6)


@pytest.mark.parametrize("frame", [q.QueltoFrame(), q.create_test_frame(elevations=1, azimuths=1)],
                         ids=["no points", "one point"])
def test_frames_with_too_few_points_for_colour_limits_still_draw(tmp_path, frame):
    figure = plot.frame(frame)
    figure.savefig(tmp_path / "few.png")
    assert png_size(tmp_path / "few.png") == (1600, 1000)
    notes = [text.get_text() for axes in figure.axes for text in axes.texts]
    assert notes == (["no valid points"] * 4 if frame.n_valid_points == 0 else [])
