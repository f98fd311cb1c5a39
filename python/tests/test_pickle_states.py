"""Hostile pickle states: every one raises TypeError or ValueError and builds no object."""

import pickle
import struct

import numpy as np
import pytest

import quelto_api as q

POINT_BYTES = 36


def frame_state():
    points = np.zeros((2, 12))
    points[:, 0] = [5.0, 6.0]
    points[:, 9] = 1
    frame = q.QueltoFrame.synthetic(points, source=q.ProductId.IsaacSim, timestamp_seconds=1_700_000_000,
                                    timestamp_nanoseconds=7, frame_index=3)
    return frame.__getstate__()


def edited_meta(offset, fmt, value):
    meta, points = frame_state()
    meta = bytearray(meta)
    struct.pack_into(fmt, meta, offset, value)
    return bytes(meta), points


def sdl_state():
    return q.SdlCommand().__getstate__()


# (class, state, error): the meta's provenance byte is at 175, its nanoseconds at 184, its point count at 192.
HOSTILE = [
    (q.QueltoFrame, None, TypeError),
    (q.QueltoFrame, b"", TypeError),
    (q.QueltoFrame, (frame_state()[0],), TypeError),
    (q.QueltoFrame, frame_state() + (b"",), TypeError),
    (q.QueltoFrame, list(frame_state()), TypeError),
    (q.QueltoFrame, (bytearray(frame_state()[0]), frame_state()[1]), TypeError),
    (q.QueltoFrame, (frame_state()[0], "points"), TypeError),
    (q.QueltoFrame, (frame_state()[0][:-1], frame_state()[1]), ValueError),
    (q.QueltoFrame, (frame_state()[0] + b"\0", frame_state()[1]), ValueError),
    (q.QueltoFrame, (frame_state()[0], frame_state()[1][:-1]), ValueError),
    (q.QueltoFrame, (frame_state()[0], frame_state()[1][:POINT_BYTES]), ValueError),
    (q.QueltoFrame, (frame_state()[0], frame_state()[1] + bytes(POINT_BYTES)), ValueError),
    (q.QueltoFrame, edited_meta(192, "<Q", 2**64 - 1), ValueError),
    (q.QueltoFrame, edited_meta(175, "<B", 3), ValueError),
    (q.QueltoFrame, edited_meta(175, "<B", 255), ValueError),
    (q.QueltoFrame, edited_meta(184, "<I", 1_000_000_000), ValueError),
    (q.QueltoFrame, edited_meta(184, "<I", 2**32 - 1), ValueError),
    (q.SdlCommand, None, TypeError),
    (q.SdlCommand, "123456789", TypeError),
    (q.SdlCommand, bytearray(sdl_state()), TypeError),
    (q.SdlCommand, (sdl_state(),), TypeError),
    (q.SdlCommand, b"", ValueError),
    (q.SdlCommand, sdl_state()[:-1], ValueError),
    (q.SdlCommand, sdl_state() + b"\0", ValueError),
]


@pytest.mark.parametrize("cls, state, error", HOSTILE)
def test_a_hostile_state_is_refused(cls, state, error):
    blank = cls.__new__(cls)
    with pytest.raises(error):
        blank.__setstate__(state)


def test_the_good_states_the_hostile_ones_are_made_from_rebuild_their_objects():
    for cls, state in ((q.QueltoFrame, frame_state()), (q.SdlCommand, sdl_state())):
        rebuilt = cls.__new__(cls)
        rebuilt.__setstate__(state)
        assert rebuilt.__getstate__() == state
        assert pickle.loads(pickle.dumps(rebuilt)).__getstate__() == state


@pytest.mark.parametrize("use", [
    lambda frame: frame.n_points,
    lambda frame: frame.timestamp,
    lambda frame: frame.points(),
    lambda frame: frame.xyz(),
    lambda frame: frame.__getstate__(),
    lambda frame: repr(frame),
    lambda frame: frame.__copy__(),
])
def test_a_frame_made_by_new_alone_is_refused_until_it_has_a_state(use):
    blank = q.QueltoFrame.__new__(q.QueltoFrame)
    with pytest.raises(TypeError, match="holds no frame"):
        use(blank)
    rebuilt = q.QueltoFrame.__new__(q.QueltoFrame)
    rebuilt.__setstate__(frame_state())
    assert rebuilt.n_points == 2
    use(rebuilt)
