"""Recording with QueltoRecorder and playing back with QueltoPlayback (and, through ctypes, the C playback)."""

import ctypes
import errno
import os
import pathlib
import re
import signal
import threading

import numpy as np
import pytest

import quelto_api as q


def frames(count, drop_center=False):
    return [
        q.create_test_frame(
            timestamp_seconds=1_700_000_000 + i, timestamp_nanoseconds=100 * i, frame_index=10 + i,
            elevations=8, azimuths=32, drop_center=drop_center,
        )
        for i in range(count)
    ]


def record(path, recorded, **options):
    with q.QueltoRecorder(str(path), timestamp_filename=False, **options) as recorder:
        for frame in recorded:
            recorder.record_frame(frame)
    return recorder


def test_record_status_compares_only_with_itself():
    assert str(q.RecordStatus.SPLIT) == "split"
    assert repr(q.RecordStatus.STOP) == "RecordStatus.STOP"
    assert q.RecordStatus.OK == q.RecordStatus.OK
    assert q.RecordStatus.OK != q.RecordStatus.STOP
    assert q.RecordStatus.OK != 0 and not (q.RecordStatus.OK == 0)
    with pytest.raises(TypeError):
        int(q.RecordStatus.OK)


def test_recorder_statuses_counts_and_finalized_state(tmp_path):
    recorder = q.QueltoRecorder(str(tmp_path / "run.qlto"), timestamp_filename=False, frames_per_file=2,
                                max_total_frames=3)
    assert recorder.current_file_path == str(tmp_path / "run.000.qlto")
    statuses = [recorder.record_frame(frame) for frame in frames(4)]
    assert statuses == [q.RecordStatus.OK, q.RecordStatus.OK, q.RecordStatus.STOP, q.RecordStatus.STOP]
    assert repr(recorder) == "QueltoRecorder(frames_recorded=3, split_count=2, active=true)"
    recorder.finalize()
    recorder.finalize()  # a second call does nothing
    assert not recorder.is_active
    assert (recorder.frames_recorded, recorder.split_count) == (3, 2)
    assert recorder.current_file_path == str(tmp_path / "run.001.qlto")
    assert repr(recorder) == "QueltoRecorder(active=false)"
    with pytest.raises(OSError, match="^Recorder has already been finalized$"):
        recorder.record_frame(frames(1)[0])


def test_file_names_carry_the_start_time_by_default(tmp_path):
    with q.QueltoRecorder(str(tmp_path / "run.qlto")) as recorder:
        recorder.record_frame(frames(1)[0])
    assert re.fullmatch(r"run_\d{8}_\d{6}\.qlto", pathlib.Path(recorder.current_file_path).name)


def test_a_with_block_finalizes_even_when_it_raises(tmp_path):
    path = tmp_path / "raised.qlto"
    with pytest.raises(RuntimeError, match="boom"):
        with q.QueltoRecorder(str(path), timestamp_filename=False) as recorder:
            recorder.record_frame(frames(1)[0])
            raise RuntimeError("boom")
    assert not recorder.is_active
    assert int.from_bytes(path.read_bytes()[32:40], "little") == 1  # the header was rewritten


@pytest.mark.parametrize(
    "options, message",
    [
        ({"size_per_file_mb": 0}, "size_per_file must not be less than 1 MB"),
        ({"frames_per_file": 0}, "frames_per_file must be greater than 0"),
        ({"frames_per_file": 10, "max_total_frames": 5}, r"frames_per_file \(10\) cannot be greater than max_total_frames \(5\)"),
    ],
)
def test_invalid_configurations_raise_os_error(tmp_path, options, message):
    with pytest.raises(OSError, match="^RecorderConfig validation failed:\n - " + message):
        q.QueltoRecorder(str(tmp_path / "run.qlto"), **options)
    assert list(tmp_path.iterdir()) == []


def test_recorder_argument_and_file_errors(tmp_path):
    with pytest.raises(OSError, match=r"^RecorderConfig validation failed:\n - Invalid file extension '\.txt'"):
        q.QueltoRecorder(str(tmp_path / "run.txt"))
    record(tmp_path / "taken.qlto", frames(1))
    with pytest.raises(FileExistsError) as taken:
        q.QueltoRecorder(str(tmp_path / "taken.qlto"), timestamp_filename=False)
    assert re.match("^Failed to create recorder: output file .* already exists", taken.value.strerror)
    assert (taken.value.errno, taken.value.filename) == (errno.EEXIST, str(tmp_path / "taken.qlto"))
    with pytest.raises(TypeError, match="argument 'output_path'"):
        q.QueltoRecorder(7)
    with pytest.raises(OverflowError, match="argument 'frames_per_file'"):
        q.QueltoRecorder(str(tmp_path / "x.qlto"), frames_per_file=2**32)
    with pytest.raises(TypeError, match="argument 'frame'"):
        q.QueltoRecorder(str(tmp_path / "y.qlto"), timestamp_filename=False).record_frame("not a frame")


def test_playback_returns_the_recorded_frames(tmp_path):
    path = tmp_path / "play.qlto"
    recorded = frames(3, drop_center=True)
    stateless = q.QueltoFrame.stateless(recorded[2].points(), q.ProductId.Stelor30, 5, 1_700_000_002, 200, 12)
    record(path, recorded[:2] + [stateless])

    playback = q.QueltoPlayback(keep_invalid_points=True)
    assert repr(playback) == "QueltoPlayback(rate=None, loopback=false, keep_invalid_points=true, is_open=false)"
    assert playback.api_version is None
    playback.open(str(path))
    assert playback.api_version == "1.0.1"
    assert playback.frame_index == 0
    played = list(playback)
    assert [frame.frame_index for frame in played] == [10, 11, 12]
    assert [frame.carries_state for frame in played] == [True, True, False]
    for original, copy in zip(recorded[:2] + [stateless], played):
        np.testing.assert_array_equal(copy.points(), original.points())
        assert copy.timestamp_nanoseconds == original.timestamp_nanoseconds
    assert playback.frame_index == 2
    assert playback.frame_timestamp == pytest.approx(1_700_000_002.0000002)

    valid_only = q.QueltoPlayback()
    valid_only.open(str(path))
    first = next(valid_only)
    assert first.n_points == recorded[0].n_valid_points < recorded[0].n_points


def test_loopback_replays_from_the_start(tmp_path):
    path = tmp_path / "loop.qlto"
    record(path, frames(3))
    with q.QueltoPlayback(loopback=True) as playback:
        playback.open(str(path))
        seen = []
        for _ in range(7):
            frame = next(playback)
            seen.append((frame.frame_index, playback.frame_index))
    assert seen == [(10, 0), (11, 1), (12, 2), (10, 0), (11, 1), (12, 2), (10, 0)]
    assert playback.is_open  # leaving the block keeps the file open


def test_an_empty_recording_ends_even_when_looping(tmp_path):
    path = tmp_path / "empty.qlto"
    record(path, [])
    playback = q.QueltoPlayback(loopback=True)
    playback.open(str(path))
    assert list(playback) == []


def test_rates_and_errors(tmp_path):
    assert q.QueltoPlayback(rate=0).rate is None
    assert q.QueltoPlayback(rate=0.0005).rate is None
    paced = q.QueltoPlayback(rate=2.0, loopback=True)
    assert paced.rate == 2.0 and paced.loopback
    assert repr(paced) == "QueltoPlayback(rate=Some(2.0), loopback=true, keep_invalid_points=false, is_open=false)"
    with pytest.raises(OSError, match="^No file is open$"):
        paced.reset()
    with pytest.raises(OSError, match=r"^Error: IOError\(\"No file is open\"\)$"):
        next(q.QueltoPlayback())

    path = tmp_path / "ok.qlto"
    record(path, frames(2))
    playback = q.QueltoPlayback()
    playback.open(str(path))
    next(playback)
    (tmp_path / "junk.qlto").write_bytes(b"JUNK" + bytes(40))
    with pytest.raises(OSError, match="is not a .qlto log"):
        playback.open(str(tmp_path / "junk.qlto"))
    assert next(playback).frame_index == 11  # the previous file stayed open
    playback.reset()
    assert (playback.frame_index, playback.frame_timestamp) == (0, 0.0)  # no current frame until the next is read
    assert next(playback).frame_index == 10


def record_steps(path, steps):
    """A recording of small frames whose times follow each other by `steps` seconds."""
    times = [1_700_000_000]
    for step in steps:
        times.append(times[-1] + step)
    record(path, [q.create_test_frame(timestamp_seconds=t, frame_index=i, elevations=2, azimuths=2)
                  for i, t in enumerate(times)])


def test_jumps_in_recording_time_restart_the_pacing(tmp_path, hang_guard):
    path = tmp_path / "jumps.qlto"
    record_steps(path, [10**6, 10**10, -(10**6)])
    playback = q.QueltoPlayback(rate=1.0)
    playback.open(str(path))
    assert [frame.frame_index for frame in playback] == [0, 1, 2, 3]


def interrupt_when_waiting(playback, missing, done, refusals):
    """Sends SIGINT once `playback` is found waiting in __next__ (it then refuses other calls)."""
    while not done.is_set():
        try:
            playback.open(missing)  # fails harmlessly while no call waits
        except RuntimeError as refusal:
            refusals.append(str(refusal))
            os.kill(os.getpid(), signal.SIGINT)
            return
        except OSError:
            done.wait(0.01)


def test_ctrl_c_ends_a_paced_wait_and_its_frame_comes_next(tmp_path, hang_guard):
    path = tmp_path / "slow.qlto"
    record_steps(path, [5])
    playback = q.QueltoPlayback(rate=1.0)
    playback.open(str(path))
    assert next(playback).frame_index == 0
    done, refusals = threading.Event(), []
    interrupter = threading.Thread(
        target=interrupt_when_waiting, args=(playback, str(tmp_path / "missing.qlto"), done, refusals), daemon=True)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            next(playback)
    finally:
        done.set()
        interrupter.join()
    assert refusals == ["QueltoPlayback is in use: another thread is waiting in __next__"]
    assert next(playback).frame_index == 1  # at once: the pacing restarts from it


class CPlayback:
    """The C playback functions of libquelto.so through ctypes."""

    def __init__(self):
        self.lib = ctypes.CDLL(os.environ["QUELTO_LIBRARY"])
        self.lib.quelto_playback_create.restype = ctypes.c_void_p
        self.lib.quelto_playback_create.argtypes = [ctypes.c_bool]
        self.lib.quelto_playback_free.argtypes = [ctypes.c_void_p]
        handle_address = ctypes.POINTER(ctypes.c_void_p)
        self.lib.quelto_playback_open_file.argtypes = [handle_address, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
        self.lib.quelto_playback_open_file.restype = ctypes.c_bool
        self.lib.quelto_playback_next_frame.argtypes = [handle_address]
        self.lib.quelto_playback_frame_points.argtypes = [handle_address, ctypes.c_void_p, ctypes.c_size_t]
        self.lib.quelto_playback_frame_points.restype = ctypes.c_int64
        self.handle = ctypes.c_void_p(self.lib.quelto_playback_create(True))

    def frames_of(self, path):
        error = ctypes.create_string_buffer(512)
        assert self.lib.quelto_playback_open_file(ctypes.byref(self.handle), str(path).encode(), error, 512), error.value
        while self.lib.quelto_playback_next_frame(ctypes.byref(self.handle)) == 1:
            points = ctypes.create_string_buffer(36 * 100_000)
            count = self.lib.quelto_playback_frame_points(ctypes.byref(self.handle), points, 100_000)
            yield points.raw[: 36 * count]

    def close(self):
        self.lib.quelto_playback_free(self.handle)


def test_a_python_recording_plays_back_identically_in_c_and_python(tmp_path):
    path = tmp_path / "shared.qlto"
    recorded = frames(3, drop_center=True)
    record(path, recorded)
    playback = q.QueltoPlayback(keep_invalid_points=True)
    playback.open(str(path))
    in_python = [frame.points() for frame in playback]
    player = CPlayback()
    try:
        in_c = list(player.frames_of(path))
    finally:
        player.close()
    assert len(in_c) == len(in_python) == 3
    for raw, matrix, original in zip(in_c, in_python, recorded):
        np.testing.assert_array_equal(matrix, original.points())
        assert len(raw) == 36 * original.n_points
        decoded = np.frombuffer(raw, dtype=np.dtype([
            ("range_m", "<f4"), ("azimuth_rad", "<f4"), ("elevation_rad", "<f4"), ("doppler_mps", "<f4"),
            ("snr", "<f4"), ("calibrated_reflectance", "<f4"), ("timestamp_nanosecs", "<u4"),
            ("azimuth_idx", "<u2"), ("elevation_idx", "<u2"), ("drop_reason", "u1"), ("combine_method", "u1"),
            ("user_data", "<u2"),
        ]))
        columns = [decoded[name].astype(np.float64) for name in decoded.dtype.names]
        np.testing.assert_array_equal(np.stack(columns, axis=1), matrix)


PATH_TAKERS = [
    ("output_path", lambda path: q.QueltoRecorder(path, timestamp_filename=False)),
    ("file_path", lambda path: q.QueltoPlayback().open(path)),
]


@pytest.mark.parametrize("name, take", PATH_TAKERS, ids=[name for name, _ in PATH_TAKERS])
def test_a_path_with_a_nul_byte_is_refused(tmp_path, name, take):
    for path in (str(tmp_path / "nul\0x.qlto"), os.fsencode(tmp_path / "nul\0x.qlto")):
        with pytest.raises(ValueError, match=f"argument '{name}': path .* contains a NUL byte"):
            take(path)
    assert list(tmp_path.iterdir()) == []


def test_paths_may_be_path_like(tmp_path):
    path = tmp_path / "run.qlto"
    with q.QueltoRecorder(path, timestamp_filename=False) as recorder:
        recorder.record_frame(frames(1)[0])
    assert recorder.current_file_path == str(path)
    playback = q.QueltoPlayback()
    playback.open(path)
    assert next(playback).frame_index == 10
    playback.open(os.fsencode(path))
    assert next(playback).frame_index == 10


def file_errors(tmp_path):
    """(action, exception class, errno, file named) for each kind of file error."""
    (tmp_path / "plain").write_bytes(b"x")
    (tmp_path / "folder.qlto").mkdir()
    missing, folder, under_a_file = tmp_path / "missing.qlto", tmp_path / "folder.qlto", tmp_path / "plain" / "run.qlto"
    return [
        (lambda: q.QueltoPlayback().open(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: q.QueltoPlayback().open(folder), IsADirectoryError, errno.EISDIR, folder),
        (lambda: q.QueltoRecorder(under_a_file, timestamp_filename=False), NotADirectoryError, errno.ENOTDIR,
         under_a_file),
        (lambda: q.QueltoRecorder(folder, timestamp_filename=False, overwrite=True), IsADirectoryError, errno.EISDIR,
         folder),
    ]


def test_file_errors_raise_the_matching_os_error(tmp_path):
    for action, expected, number, path in file_errors(tmp_path):
        with pytest.raises(OSError) as raised:
            action()
        error = raised.value
        assert type(error) is expected, (type(error), expected)
        assert (error.errno, error.filename) == (number, str(path))
        assert f"{os.strerror(number)} (os error {number})" in error.strerror  # the library's own text
