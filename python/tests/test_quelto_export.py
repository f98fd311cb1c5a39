"""quelto export: every format read back by a reader of its own and compared point for point with the frames."""

import csv
import signal
import stat
import subprocess
import sys
import tracemalloc

import numpy as np
import open3d as o3d
import pytest

from quelto import points as exported
from quelto.formats import npz
from varied_frames import varied_frame

o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)

# Exported column -> its values from the library's own views of a frame.
POINT_COLUMNS = ["x", "y", "z", "velocity", "snr", "intensity", "range", "azimuth", "elevation", "channel",
                 "drop_reason", "t"]


def expected_columns(frame, keep_invalid):
    """The columns an export of `frame` must hold, from the library's point matrix and Cartesian view."""
    keep = np.ones(frame.n_points, bool) if keep_invalid else frame.valid_mask()
    points, xyz = frame.points()[keep], frame.xyz()[keep].astype(np.float64)
    stored = dict(zip(frame.points_columns(), points.T))
    return {
        "x": xyz[:, 0], "y": xyz[:, 1], "z": xyz[:, 2],
        "velocity": stored["doppler_mps"], "snr": stored["snr"], "intensity": stored["calibrated_reflectance"],
        "range": stored["range_m"], "azimuth": stored["azimuth_rad"], "elevation": stored["elevation_rad"],
        "channel": stored["elevation_idx"] // 32, "drop_reason": stored["drop_reason"], "t": stored["timestamp_nanosecs"],
        "frame": np.full(len(points), frame.frame_index, np.float64),
    }


def merged_columns(frames, keep_invalid):
    each = [expected_columns(frame, keep_invalid) for frame in frames]
    return {name: np.concatenate([columns[name] for columns in each]) for name in each[0]}


def read_ply_header(path):
    """This test's own reading of a binary little-endian PLY file: (point count, record dtype, data offset)."""
    sizes = {"float32": "<f4", "uint8": "u1", "uint16": "<u2", "uint32": "<u4"}
    data = path.read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    lines = data[:end].decode().splitlines()
    assert lines[:2] == ["ply", "format binary_little_endian 1.0"]
    count = next(int(line.split()[2]) for line in lines if line.startswith("element vertex "))
    fields = [(line.split()[2], sizes[line.split()[1]]) for line in lines if line.startswith("property ")]
    return count, np.dtype(fields), end


def read_ply(path):
    """Every column, through Open3D where it reads the type and through this test's reader for all."""
    count, record, offset = read_ply_header(path)
    raw = np.frombuffer(path.read_bytes(), record, count, offset)
    assert len(path.read_bytes()) == offset + count * record.itemsize
    columns = {name: raw[name].astype(np.float64) for name in record.names}
    cloud = o3d.t.io.read_point_cloud(str(path))
    from_open3d = read_open3d(cloud) if count else {}
    # Open3D 0.16 skips uint32 properties of PLY files; it must give every other column, equal to ours.
    assert set(from_open3d) >= {name for name in record.names if record[name] != np.dtype("<u4")}
    for name, values in from_open3d.items():
        np.testing.assert_array_equal(values, columns[name], err_msg=name)
    return columns


def read_open3d(cloud):
    columns = {name: cloud.point[name].numpy().ravel().astype(np.float64) for name in cloud.point if name != "positions"}
    positions = cloud.point["positions"].numpy().astype(np.float64)
    return columns | {"x": positions[:, 0], "y": positions[:, 1], "z": positions[:, 2]}


def read_pcd(path):
    text = path.read_bytes().split(b"DATA binary\n")[0].decode()
    assert text.startswith("# .PCD v0.7") and "\nVERSION 0.7\n" in text
    cloud = o3d.t.io.read_point_cloud(str(path))
    points = int(next(line.split()[1] for line in text.splitlines() if line.startswith("POINTS")))
    return read_open3d(cloud) if points else {}


def read_csv(path):
    with open(path, newline="") as file:
        rows = list(csv.reader(file))
    header, values = rows[0], np.array([[float(value) for value in row] for row in rows[1:]]).reshape(-1, len(rows[0]))
    return dict(zip(header, values.T))


def read_npz(path):
    with np.load(path) as archive:
        assert {name: archive[name].dtype.str for name in archive.files} == {
            column.name: np.dtype(column.dtype).str for column in exported.columns(with_frame="frame" in archive.files)}
        return {name: archive[name].astype(np.float64) for name in archive.files}


READERS = {"ply": read_ply, "pcd": read_pcd, "csv": read_csv, "npz": read_npz}


def assert_columns_equal(read, expected, names):
    assert sorted(read) == sorted(names)
    for name in names:
        values = read[name]
        if name in ("x", "y", "z", "velocity", "snr", "intensity", "range", "azimuth", "elevation"):
            values = values.astype(np.float32).astype(np.float64)  # text holds the single-precision value
        np.testing.assert_array_equal(values, expected[name], err_msg=name)


CASES = [
    # format, extra options, frames selected, kept invalid points
    ("ply", [], [0, 1, 2], False),
    ("pcd", ["--frames", "1:"], [1, 2], False),
    ("csv", ["--frames", ":2", "--keep-invalid"], [0, 1], True),
    ("npz", ["--keep-invalid", "--frames", "2:9"], [2], True),
]


@pytest.mark.parametrize("fmt, options, selected, keep_invalid", CASES, ids=[case[0] for case in CASES])
def test_one_file_per_frame(tmp_path, recording, frames, quelto, fmt, options, selected, keep_invalid):
    outcome = quelto("export", recording, "-o", tmp_path / "out" / f"scan.{fmt}", *options)
    assert (outcome.status, outcome.err) == (0, "")
    written = sorted(path.name for path in (tmp_path / "out").iterdir())  # in a directory made for them
    assert written == [f"scan.{position:06d}.{fmt}" for position in selected]
    for position in selected:
        read = READERS[fmt](tmp_path / "out" / f"scan.{position:06d}.{fmt}")
        assert_columns_equal(read, expected_columns(frames[position], keep_invalid), POINT_COLUMNS)
    assert outcome.out.startswith(f"exported {len(selected)} frames, ")


@pytest.mark.parametrize("fmt, options, selected, keep_invalid", CASES, ids=[case[0] for case in CASES])
def test_merged(tmp_path, recording, frames, quelto, fmt, options, selected, keep_invalid):
    output = tmp_path / f"all.{fmt}"
    outcome = quelto("export", recording, "-o", output, "--merge", *options)
    assert (outcome.status, outcome.err) == (0, "")
    expected = merged_columns([frames[position] for position in selected], keep_invalid)
    assert_columns_equal(READERS[fmt](output), expected, POINT_COLUMNS + ["frame"])
    assert outcome.out == f"exported {len(selected)} frames, {len(expected['x'])} points to {output}\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted(["run.qlto", output.name])


@pytest.mark.parametrize("fmt", ["ply", "pcd"])
def test_an_empty_recording_merges_into_a_valid_empty_file(tmp_path, make_recording, quelto, fmt):
    empty = make_recording("empty.qlto", [])
    output = tmp_path / "none.out"
    assert quelto("export", empty, "-o", output, "--format", fmt, "--merge").status == 0
    assert o3d.t.io.read_point_cloud(str(output)).is_empty()
    if fmt == "ply":
        assert read_ply_header(output)[0] == 0


def test_the_format_follows_the_extension_and_is_added_when_missing(tmp_path, recording, quelto):
    assert quelto("export", recording, "-o", tmp_path / "a.PCD", "--merge").status == 0
    assert (tmp_path / "a.PCD").read_bytes().startswith(b"# .PCD v0.7")
    assert quelto("export", recording, "-o", tmp_path / "b", "--format", "ply", "--merge").status == 0
    assert (tmp_path / "b.ply").read_bytes().startswith(b"ply\n")


def test_headers_keep_their_length_whatever_the_count(tmp_path, recording, quelto):
    """The merged header is written before the count is known and rewritten in place at the end."""
    quelto("export", recording, "-o", tmp_path / "all.ply", "--merge")
    quelto("export", recording, "-o", tmp_path / "one.ply", "--merge", "--frames", "0:1")
    assert read_ply_header(tmp_path / "all.ply")[2] == read_ply_header(tmp_path / "one.ply")[2]


# Header lines as each format has them: a newline or carriage return in a comment would start another.
HEADER_LINES = {
    "ply": ("ply", "format ", "comment ", "element ", "property ", "end_header"),
    "pcd": ("# ", "VERSION ", "FIELDS ", "SIZE ", "TYPE ", "COUNT ", "WIDTH ", "HEIGHT ", "VIEWPOINT ", "POINTS ",
            "DATA "),
}


@pytest.mark.parametrize("fmt", ["ply", "pcd"])
def test_a_recording_named_with_line_breaks_leaves_the_header_whole(tmp_path, make_recording, frames, quelto, fmt):
    recording = make_recording("two\nlines\rand a bell\a.qlto", frames)
    output = tmp_path / f"all.{fmt}"
    assert quelto("export", recording, "-o", output, "--merge").status == 0
    header = output.read_bytes().split(b"end_header\n" if fmt == "ply" else b"DATA binary\n")[0].decode()
    assert "frames of two\\nlines\\rand a bell\\x07.qlto" in header
    assert all(line.startswith(HEADER_LINES[fmt]) for line in header.splitlines()), header
    assert_columns_equal(READERS[fmt](output), merged_columns(frames, False), POINT_COLUMNS + ["frame"])


def test_a_merged_npz_holds_a_frame_and_a_chunk_in_memory_not_the_recording(tmp_path, make_recording, quelto,
                                                                               monkeypatch):
    rng = np.random.default_rng(12)
    frames = [varied_frame(rng, index, 20_000) for index in range(24)]
    recording = make_recording("long.qlto", frames)
    monkeypatch.setattr(npz, "_CHUNK_BYTES", 4096)
    output = tmp_path / "all.npz"
    tracemalloc.start()  # NumPy reports its arrays' memory to it
    try:
        outcome = quelto("export", recording, "-o", output, "--merge", "--keep-invalid")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (outcome.status, outcome.err) == (0, "")
    expected = merged_columns(frames, keep_invalid=True)
    assert_columns_equal(read_npz(output), expected, POINT_COLUMNS + ["frame"])
    exported_bytes = exported.record_type(with_frame=True).itemsize * len(expected["x"])
    assert peak < exported_bytes / 4, (peak, exported_bytes)


# Command, options, output given, the existing file it replaces there, how the new file starts.
REPLACING = [
    ("export", ["--merge"], "all.ply", "all.ply", b"ply\n"),
    ("export", ["--frames", "1:2"], "scan.pcd", "scan.000001.pcd", b"# .PCD"),
    ("picture", [], "frame.png", "frame.png", b"\x89PNG"),
]


@pytest.mark.parametrize("through_link", [False, True], ids=["file", "link"])
@pytest.mark.parametrize("command, options, output, replaced, start", REPLACING, ids=[case[3] for case in REPLACING])
def test_overwrite_replaces_a_file_which_keeps_its_permissions(tmp_path, recording, quelto, command, options, output,
                                                               replaced, start, through_link):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    old = (elsewhere if through_link else tmp_path) / replaced
    old.write_bytes(b"an earlier file")
    old.chmod(0o600)
    if through_link:
        (tmp_path / replaced).symlink_to(old)  # the file it points to is replaced, the link stays
    outcome = quelto(command, recording, "-o", tmp_path / output, "--overwrite", *options)
    assert (outcome.status, outcome.err) == (0, "")
    assert old.read_bytes().startswith(start) and stat.S_IMODE(old.stat().st_mode) == 0o600
    assert (tmp_path / replaced).is_symlink() == through_link
    assert list(tmp_path.rglob(".*.part")) == []


@pytest.mark.parametrize("merge", [True, False], ids=["merged", "each"])
def test_ctrl_c_leaves_no_half_written_file(tmp_path, recording, quelto, monkeypatch, merge):
    out = tmp_path / "out"
    out.mkdir()
    (out / "all.ply").write_bytes(b"an earlier export")
    converted = []
    original = exported.point_columns

    def interrupted_at_the_second_frame(frame, with_frame):
        if converted:
            raise KeyboardInterrupt
        converted.append(frame)
        return original(frame, with_frame)

    monkeypatch.setattr(exported, "point_columns", interrupted_at_the_second_frame)
    options = ["--merge"] if merge else []
    outcome = quelto("export", recording, "-o", out / "all.ply", "--overwrite", *options)
    assert outcome.status == 130 and outcome.err.splitlines()[-1] == "quelto: interrupted"
    left = sorted(path.name for path in out.iterdir())
    assert left == (["all.ply"] if merge else ["all.000000.ply", "all.ply"])  # no temporary file either
    assert (out / "all.ply").read_bytes() == b"an earlier export"
    if not merge:
        assert read_ply_header(out / "all.000000.ply")[0] == converted[0].n_valid_points


# Blocks the export at its second frame until a signal ends it; says so on standard output first.
BLOCKED_EXPORT = """
import sys
from quelto import points
from quelto.cli import main

original, converted = points.point_columns, []

def blocked_at_the_second_frame(frame, with_frame):
    if converted:
        print("blocked", flush=True)
        sys.stdin.read()
    converted.append(frame)
    return original(frame, with_frame)

points.point_columns = blocked_at_the_second_frame
main()
"""


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_ends_the_export_and_removes_the_partial_file(tmp_path, recording, signal_number):
    process = subprocess.Popen(
        [sys.executable, "-c", BLOCKED_EXPORT, "export", str(recording), "-o", str(tmp_path / "all.pcd"), "--merge"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "blocked\n"
        assert [path.name for path in tmp_path.glob(".all.pcd.*.part")] != []  # the first frame is in it
        process.send_signal(signal_number)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 130 and err.splitlines()[-1] == "quelto: interrupted", err
    assert "Traceback" not in err
    assert sorted(path.name for path in tmp_path.iterdir()) == ["run.qlto"]
