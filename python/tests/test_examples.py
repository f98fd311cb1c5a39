"""The examples, in Python and in C, run for two seconds against the software sensor on loopback."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import quelto_api as q
from conftest import free_udp_port, write_loopback_config

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
FRAME_LINE = re.compile(
    r"^frame +(\d+)  points +(\d+)  valid +(\d+)  dropped ramps +\d+  time sync (Unsynced|Poor|Fair|Good|Excellent) *"
    r"  comms (unknown|lost|degraded|healthy)$"
)
SUMMARIES = ["StelorReceiver shutting down", "Total received DSP messages: ", "PeakSequencer shutting down",
             "FrameAssembler shutting down", "Frame subscription stats on shutdown:", "  Frames received: "]


def example_command(kind):
    if kind == "python":
        return [sys.executable, str(ROOT / "examples" / "live_frames.py")]
    return [os.environ["LIVE_FRAMES_C"]]


@pytest.mark.parametrize("kind", ["python", "c"])
def test_the_example_prints_records_and_summarises_the_frames(tmp_path, software_sensor, kind):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port))  # idle until the example commands PointCloud
    config = write_loopback_config(tmp_path / "loopback.json", port, control)
    recording = tmp_path / "live.qlto"
    run = subprocess.run(example_command(kind) + [str(config), str(recording), "2"], capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, QUELTO_LOG="info"))
    assert run.returncode == 0, run.stderr

    lines = run.stdout.splitlines()
    assert lines[0] == "PointCloud applied; frames for 2 s"
    frames = [FRAME_LINE.match(line) for line in lines[1:-1]]
    assert all(frames), lines
    assert len(frames) >= 5
    indices = [int(frame.group(1)) for frame in frames]
    assert indices == sorted(set(indices))
    assert all(int(frame.group(2)) > 1000 for frame in frames)
    assert lines[-1] == f"recorded {len(frames)} frames to {recording}"
    for summary in SUMMARIES:
        assert summary in run.stderr, summary

    playback = q.QueltoPlayback()
    playback.open(recording)
    played = list(playback)
    assert [frame.frame_index for frame in played] == indices
    assert [frame.n_points for frame in played] == [int(frame.group(2)) for frame in frames]


@pytest.mark.parametrize("kind", ["python", "c"])
def test_the_example_reports_a_configuration_that_does_not_load(tmp_path, kind):
    run = subprocess.run(example_command(kind) + [str(tmp_path / "missing.json"), str(tmp_path / "x.qlto"), "1"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert f"Failed to read config file: {tmp_path / 'missing.json'}" in run.stderr



def replay_and_check(software_sensor, tmp_path, recording, capture):
    """Replays the capture to examples/replay_check.py comparing with the recording; (status, out, err).
    The stream comes to a port of its own: the sensor that streamed live is still streaming."""
    port = free_udp_port()
    config = write_loopback_config(tmp_path / "replay.json", port, channel_capacity=1024)
    checker = subprocess.Popen([sys.executable, str(ROOT / "examples" / "replay_check.py"), str(config),
                                str(recording)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert checker.stdout.readline() == "waiting for the replay\n"
        # At half the pace, so that a busy machine takes the whole replay in.
        software_sensor("--push-to", f"127.0.0.1:{port}", "--replay", str(capture), "--rate", "0.5")
        out, err = checker.communicate(timeout=60)
    finally:
        checker.kill()
    return checker.returncode, out, err


def test_a_capture_taken_by_the_example_replays_into_the_recorded_frames(tmp_path, software_sensor):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port))
    config = write_loopback_config(tmp_path / "loopback.json", port, control, channel_capacity=1024)
    recording, capture = tmp_path / "live.qlto", tmp_path / "live.peaks.qlto"
    live = subprocess.run([sys.executable, str(ROOT / "examples" / "live_frames.py"), str(config), str(recording), "2",
                           "--capture", str(capture)], capture_output=True, text=True, timeout=60)
    assert live.returncode == 0, live.stderr
    assert f"diagnostic capture in {capture}" in live.stdout.splitlines()

    status, out, err = replay_and_check(software_sensor, tmp_path, recording, capture)
    assert status == 0, err
    replayed = re.fullmatch(r"replayed (\d+) frames \((\d+) points\): (\d+) equal to the frames recorded live"
                            r"(; (\d+) lost ramps in the replay, not compared)?\n", out)
    assert replayed, out
    # Two seconds at 10 fps, less the frames before the capture's first heartbeat (a busy machine
    # starts the capture late); all of them whole unless the machine was too busy.
    frames, equal = int(replayed.group(1)), int(replayed.group(3))
    assert frames >= 3
    assert equal == frames - int(replayed.group(5) or 0)
    assert equal >= frames // 2
    assert int(replayed.group(2)) > 1000 * frames

    # A recording that lacks one of the captured frames: the check must see it.
    with q.QueltoPlayback(keep_invalid_points=True) as playback:
        playback.open(recording)
        kept = list(playback)
    del kept[len(kept) // 2]
    shorter = tmp_path / "shorter.qlto"
    with q.QueltoRecorder(shorter, timestamp_filename=False) as recorder:
        for frame in kept:
            recorder.record_frame(frame)
    status, _, err = replay_and_check(software_sensor, tmp_path, shorter, capture)
    assert status == 1
    assert re.search(r"replay_check: 1 of \d+ replayed frames differ from the recording", err), err[-300:]
