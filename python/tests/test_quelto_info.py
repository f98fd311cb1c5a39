"""quelto info: the figures of recordings made here, as JSON and as text."""

import datetime
import json
import os

import numpy as np
import pytest

import quelto_api as q
from varied_frames import varied_frame


def utc(frame):
    moment = datetime.datetime.fromtimestamp(frame.timestamp_seconds, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + f".{frame.timestamp_nanoseconds:09d}Z"


def test_json_figures_of_one_recording(recording, frames, quelto):
    outcome = quelto("info", "--json", recording)
    assert (outcome.status, outcome.err) == (0, "")
    [summary] = json.loads(outcome.out)
    [file] = summary.pop("files")
    created = file.pop("created")
    created_at = datetime.datetime.fromisoformat(created[:26]).replace(tzinfo=datetime.timezone.utc)
    assert abs(created_at.timestamp() - os.path.getmtime(recording)) < 60  # in UTC, whatever the host's zone
    assert file == {
        "path": str(recording), "size_bytes": os.path.getsize(recording), "framing_version": 1,
        "content_profile": "Frames", "written_by_api_version": q.api_version(), "declared_entries": 3, "frames": 3,
    }
    counts = [frame.n_points for frame in frames]
    state = frames[0].sensor_state()
    assert summary == {
        "size_bytes": os.path.getsize(recording),
        "frames": 3,
        "frames_without_state": 0,
        "first_frame_time": utc(frames[0]),
        "last_frame_time": utc(frames[2]),
        "duration_s": pytest.approx(0.2),
        "first_frame_index": 500,
        "last_frame_index": 502,
        "points_per_frame": {"min": min(counts), "mean": pytest.approx(np.mean(counts)), "max": max(counts)},
        "valid_share": pytest.approx(sum(f.n_valid_points for f in frames) / sum(counts)),
        "sensors": [{"device_id": "SIM-SW", "serial_number": 0, "fpga_version": state.device.fpga_version,
                     "mcu_version": state.device.mcu_version, "frames": 3}],
        "scan_settings": [{"frame_rate_fps": 10.0, "hfov_deg": 45.0, "hfov_center_deg": 0.0,
                           "ramp_bandwidth_ghz": pytest.approx(6.0), "frames": 3}],
    }


def test_split_files_are_one_recording_and_stateless_frames_are_counted(make_recording, frames, quelto):
    rng = np.random.default_rng(7)
    mixed = frames + [varied_frame(rng, 30, 10, stateless=True)]
    first = make_recording("split.qlto", mixed, frames_per_file=3)
    split = [first.with_name("split.000.qlto"), first.with_name("split.001.qlto")]
    alone = make_recording("alone.qlto", [])
    outcome = quelto("info", "--json", split[1], alone, split[0], split[1])  # in any order, even twice
    assert (outcome.status, outcome.err) == (0, "")
    together, empty = json.loads(outcome.out)
    assert [file["path"] for file in together["files"]] == [str(path) for path in split]
    assert [(file["frames"], file["content_profile"]) for file in together["files"]] == [
        (3, "Frames"), (1, "StatelessFrames")]
    assert together["size_bytes"] == sum(os.path.getsize(path) for path in split)
    assert (together["frames"], together["frames_without_state"]) == (4, 1)
    assert (together["first_frame_index"], together["last_frame_index"]) == (500, 530)
    assert together["duration_s"] == pytest.approx(3.0)
    assert [(sensor["device_id"], sensor["serial_number"], sensor["frames"]) for sensor in together["sensors"]] == [
        ("SIM-SW", 0, 3), ("STL-30-005", None, 1)]
    assert [scan["frames"] for scan in together["scan_settings"]] == [3]
    assert empty["frames"] == 0 and empty["points_per_frame"] is None and empty["first_frame_time"] is None
    assert empty["files"][0]["content_profile"] == "Unspecified"  # nothing recorded, nothing to tell


def test_text_form(recording, frames, quelto):
    outcome = quelto("info", recording)
    assert (outcome.status, outcome.err) == (0, "")
    counts = [frame.n_points for frame in frames]
    valid = sum(frame.n_valid_points for frame in frames) / sum(counts)
    lines = outcome.out.splitlines()
    assert lines[0] == str(recording)
    expected = [
        f"  format          .qlto framing v1, Frames profile, written by quelto_api {q.api_version()}",
        f"  size            {os.path.getsize(recording) / 1e6:.1f} MB ({os.path.getsize(recording)} bytes), 3 frames",
        "  frames          3",
        f"  first frame     {utc(frames[0])} (index 500)",
        f"  last frame      {utc(frames[2])} (index 502)",
        "  duration        0.200 s",
        f"  points/frame    min {min(counts)}, mean {np.mean(counts):.1f}, max {max(counts)}",
        f"  valid points    {valid:.1%}",
        "  scan            10 fps, field of view 45 deg centred at 0 deg, 6 GHz ramps: 3 frames",
    ]
    for line in expected:
        assert line in lines
    assert any(line.startswith("  sensor          SIM-SW (serial 0, FPGA ") for line in lines)


def test_a_bad_file_among_good_ones_is_reported_and_the_rest_described(tmp_path, recording, quelto):
    outcome = quelto("info", tmp_path / "missing.qlto", recording)
    assert outcome.status == 1
    assert len(outcome.err.splitlines()) == 1 and "missing.qlto" in outcome.err
    assert outcome.out.splitlines()[0] == str(recording)


def test_a_frame_at_the_epoch_is_described(make_recording, quelto):
    frame = q.QueltoFrame.stateless(np.zeros((0, 12)), q.ProductId.Unknown, 0, 0, 0, 0)
    [summary] = json.loads(quelto("info", "--json", make_recording("epoch.qlto", [frame])).out)
    assert (summary["first_frame_time"], summary["valid_share"]) == ("1970-01-01T00:00:00.000000000Z", None)
    assert summary["points_per_frame"] == {"min": 0, "mean": 0.0, "max": 0}


def test_durations_follow_file_order(make_recording, quelto):
    """A clock step backwards shows as a negative duration rather than being hidden."""
    rng = np.random.default_rng(3)
    later, earlier = varied_frame(rng, 20, 5), varied_frame(rng, 0, 5)
    [summary] = json.loads(quelto("info", "--json", make_recording("back.qlto", [later, earlier])).out)
    assert summary["duration_s"] == pytest.approx(-2.0)
    assert summary["first_frame_time"] == utc(later)


def test_a_recording_cut_off_inside_a_frame_shows_its_complete_frames(recording, quelto):
    data = recording.read_bytes()
    recording.write_bytes(data[:-100])  # as after a crash or a full disk
    [summary] = json.loads(quelto("info", "--json", recording).out)
    assert (summary["frames"], summary["last_frame_index"]) == (2, 501)
    assert summary["files"][0]["declared_entries"] == 3  # what the header still claims
