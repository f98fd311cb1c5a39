"""quelto record against the software sensor on loopback, each run in its own process as a user runs it:
limits, Ctrl-C and SIGTERM, an observer that commands nothing, a power cycle, and the user errors; and the
status line."""

import io
import os
import re
import signal
import stat
import subprocess
import sys
import types

import pytest

import quelto_api as q
from conftest import frames_from_a_restart, free_udp_port, write_loopback_config
from quelto.live_status import LiveStatus

pytestmark = pytest.mark.usefixtures("hang_guard")

STATUS = re.compile(r"^frames (\d+)  points/s [\d,]+  dropped ramps (\d+)  missed frames (\d+)  "
                    r"time sync (Unsynced|Poor|Fair|Good|Excellent)  comms (unknown|lost|degraded|healthy)"
                    r"(?:  (sensor silent for \d+ s|sensor restarted|sensor restarted, its state not restored))?$")
RECORDED = re.compile(r"^recorded (\d+) frames, (\d+) points to (.+?)( \(the client stopped\))?$")


def write_config(path, port, control, **extra):
    return write_loopback_config(path, port, control, channel_capacity=1024, **extra)  # a busy test machine


@pytest.fixture
def idle_sensor(tmp_path, software_sensor):
    """A configuration for a sensor that is idle until a client commands PointCloud."""
    port = free_udp_port()
    return write_config(tmp_path / "loopback.json", port, software_sensor("--data-port", str(port)))


def record(*arguments, log="info"):
    """Starts `python3 -m quelto record ARGUMENTS...`, by default with the library's routine log lines on
    (None: the command's own choice)."""
    environment = {name: value for name, value in os.environ.items() if name != "QUELTO_LOG"}
    if log is not None:
        environment["QUELTO_LOG"] = log
    return subprocess.Popen([sys.executable, "-m", "quelto", "record", *map(str, arguments)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)


def finish(process):
    """Waits for the end; returns the exit status and the rest of standard output and error (after what
    the test read already: the pipes' own buffers are read, not only the descriptors)."""
    try:
        process.wait(timeout=60)
    finally:
        process.kill()
    return process.returncode, process.stdout.read(), process.stderr.read()


def statuses(err):
    return [STATUS.match(line) for line in err.splitlines() if line.startswith("frames ")]


def played(path):
    playback = q.QueltoPlayback()
    playback.open(path)
    return list(playback)


def check_recording(out, err, output, stopped):
    """The last line names the frames and points that the file holds, and the status counted them too."""
    summary = RECORDED.fullmatch(out.strip())
    assert summary, out
    frames, points = int(summary.group(1)), int(summary.group(2))
    assert summary.group(3) == str(output) and bool(summary.group(4)) == stopped
    recorded = played(output)
    sizes = [frame.n_points for frame in recorded]
    assert len(recorded) == frames and sum(sizes) == points, (sizes, out, err)
    assert all(size > 1000 for size in sizes), (sizes, err)
    indices = [frame.frame_index for frame in recorded]
    assert indices == sorted(set(indices)), (indices, err)
    lines = statuses(err)
    assert lines and all(lines), err
    assert int(lines[-1].group(1)) == frames, err
    # Missed frames are the gaps between the indices recorded.
    assert int(lines[-1].group(3)) == indices[-1] - indices[0] + 1 - frames
    return recorded


@pytest.mark.parametrize("limit, frames", [(("--frames", 4, "--overwrite"), 4), (("--seconds", 1), None)])
def test_a_limit_ends_the_recording(tmp_path, idle_sensor, limit, frames):
    output = tmp_path / "live.qlto"
    if "--overwrite" in limit:
        output.write_bytes(b"an older file")
    status, out, err = finish(record("--config", idle_sensor, "-o", output, *limit))
    assert status == 0, err
    recorded = check_recording(out, err, output, stopped=False)
    if frames is not None:
        assert len(recorded) == frames
    else:  # about ten frames in a second at 10 fps
        assert 3 <= len(recorded) <= 20
    assert "Traceback" not in err


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_completes_the_recording_with_every_frame(tmp_path, idle_sensor, sent):
    output = tmp_path / "live.qlto"
    process = record("--config", idle_sensor, "-o", output)
    err_lines = []
    for line in process.stderr:  # waits for frames on the status line
        err_lines.append(line)
        match = STATUS.match(line.rstrip("\n"))
        if match and int(match.group(1)) >= 3:
            break
    process.send_signal(sent)
    status, out, err = finish(process)
    err = "".join(err_lines) + err
    assert status == 0, err
    recorded = check_recording(out, err, output, stopped=True)
    assert len(recorded) >= 3
    assert f"Received {sent.name}" in err


def test_a_signal_before_the_first_frame_leaves_no_file(tmp_path):
    # Nobody answers at this control address, so the command waits for a heartbeat until the signal.
    config = write_config(tmp_path / "silent.json", free_udp_port(), f"127.0.0.1:{free_udp_port()}")
    output = tmp_path / "live.qlto"
    process = record("--config", config, "-o", output)
    for line in process.stderr:  # the client has started: the signal is its to take
        if "StelorClient started" in line:
            break
    process.send_signal(signal.SIGTERM)
    status, out, err = finish(process)
    assert (status, out) == (130, "")
    assert err.rstrip("\n").endswith("quelto: interrupted")
    assert not output.exists()


@pytest.fixture
def older_recording(tmp_path):
    """An earlier recording in another folder (0640) and a link to it, which the tests record to."""
    (tmp_path / "runs").mkdir()
    older = tmp_path / "runs" / "older.qlto"
    older.write_bytes(b"an older recording")
    older.chmod(0o640)
    (tmp_path / "latest.qlto").symlink_to(older)
    return older


def test_overwrite_leaves_the_older_file_alone_when_no_frame_comes(tmp_path, older_recording):
    config = write_config(tmp_path / "silent.json", free_udp_port(), f"127.0.0.1:{free_udp_port()}")  # no sensor
    process = record("--config", config, "-o", tmp_path / "latest.qlto", "--overwrite")
    for line in process.stderr:  # waiting for a heartbeat that does not come
        if "StelorClient started" in line:
            break
    process.send_signal(signal.SIGTERM)
    status, out, err = finish(process)
    assert (status, out) == (130, ""), err
    assert older_recording.read_bytes() == b"an older recording"
    assert sorted(os.listdir(older_recording.parent)) == ["older.qlto"]  # no temporary file left


def test_overwrite_replaces_the_older_file_through_its_link_and_keeps_its_permissions(tmp_path, idle_sensor,
                                                                                      older_recording):
    link = tmp_path / "latest.qlto"
    status, out, err = finish(record("--config", idle_sensor, "-o", link, "--frames", 2, "--overwrite"))
    assert status == 0, err
    check_recording(out, err, link, stopped=False)
    assert link.is_symlink() and len(played(older_recording)) == 2
    assert stat.S_IMODE(older_recording.stat().st_mode) == 0o640
    assert sorted(os.listdir(older_recording.parent)) == ["older.qlto"]


def test_an_observer_records_without_commanding_the_sensor(tmp_path, software_sensor):
    port = free_udp_port()
    # The sensor streams from power-on to the port; an observer never sends it a packet.
    software_sensor("--state", "PointCloud", "--push-to", f"127.0.0.1:{port}", "--data-port", str(port))
    config = write_config(tmp_path / "observer.json", port, "127.0.0.1:9", observer_only=True)
    output = tmp_path / "observed.qlto"
    status, out, err = finish(record("--config", config, "-o", output, "--frames", 3))
    assert status == 0, err
    check_recording(out, err, output, stopped=False)


def test_a_power_cycle_is_recorded_through_and_the_status_line_tells_it(tmp_path, software_sensor):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port), "--power-off-seconds", "2.5")  # boots into Idle
    # Silent after 3 frame periods, so that lines a second apart see the sensor silent.
    config = write_config(tmp_path / "loopback.json", port, control, session={"silence_frames": 3})
    output = tmp_path / "live.qlto"
    process = record("--config", config, "-o", output)
    notices, err_lines, cycled = [], [], False
    for line in process.stderr:
        err_lines.append(line)
        match = STATUS.match(line.rstrip("\n"))
        if match is None:
            continue
        frames, notice = int(match.group(1)), (match.group(6) or "").split(" for ")[0]  # N s changes
        if not cycled and frames >= 3:
            software_sensor.power_cycle()
            cycled = True
        elif cycled and notice and notice not in notices[-1:]:
            notices.append(notice)
        if notices[-1:] == ["sensor restarted"] and frames >= 20:
            break
    process.send_signal(signal.SIGINT)
    status, out, err = finish(process)
    err = "".join(err_lines) + err
    assert status == 0, err
    assert notices == ["sensor silent", "sensor restarted"], err
    recorded = played(output)
    assert len(recorded) == int(RECORDED.fullmatch(out.strip()).group(1))
    # The frames of after the cycle, once back in PointCloud (in Idle they hold no points).
    after = [frame for frame in frames_from_a_restart(recorded) if frame.n_points > 0]
    assert after and all(frame.sensor_state().sdl.device_state == q.SdlState.PointCloud for frame in after), err


# (arguments, the one-line message, exit status); {d} is the test's directory, {c} a loadable configuration.
ERRORS = [
    ("--config {d}/missing.json -o {d}/x.qlto",
     r"^quelto record: Failed to read config file: {d}/missing.json$", 1),
    ("--config {c} -o {d}/x.qlto --seconds 1 --frames 2", r"^quelto record: give --seconds or --frames, not both$", 2),
    ("--config {c} -o {d}/x.qlto --seconds 0",
     r"^quelto record: Invalid value for '--seconds': 0.0 is not in the range x>0\.$", 2),
    ("--config {c} -o {d}/existing.qlto --frames 1",
     r'^quelto record: Failed to create recorder: output file "{d}/existing.qlto" already exists — refusing to '
     r"overwrite it \(--overwrite replaces it\)$", 1),
    ("--config {c} -o {d}/a_file/x.qlto --frames 1", r"^quelto record: .*{d}/a_file.*$", 1),
]


@pytest.mark.parametrize("line, message, exit_status", ERRORS, ids=[case[0] for case in ERRORS])
def test_user_errors(tmp_path, line, message, exit_status):
    (tmp_path / "existing.qlto").write_bytes(b"keep")
    (tmp_path / "a_file").write_bytes(b"not a directory")
    # Each mistake is found before the client starts: nobody needs to answer at the control address.
    config = write_config(tmp_path / "loopback.json", free_udp_port(), f"127.0.0.1:{free_udp_port()}")
    before = sorted(os.listdir(tmp_path))
    status, out, err = finish(record(*line.format(d=tmp_path, c=config).split(), log=None))
    assert status == exit_status
    assert re.fullmatch(message.format(d=re.escape(str(tmp_path))), err.rstrip("\n")), err
    assert err.count("\n") == 1 and out == ""
    assert sorted(os.listdir(tmp_path)) == before
    assert (tmp_path / "existing.qlto").read_bytes() == b"keep"



class Terminal(io.StringIO):
    def isatty(self):
        return True


NEVER = 2**64 - 1


def session(link=q.SessionLink.Connected, last_event=q.SessionEvent.SensorHeard, last_event_age_ms=60_000,
            since_heard_ms=40):
    return types.SimpleNamespace(link=link, last_event=last_event, last_event_age_ms=last_event_age_ms,
                                 since_heard_ms=since_heard_ms)


def fake_client(session_state=None):
    """What the status line asks of a client, with the given session (a sensor simply streaming by default)."""
    return types.SimpleNamespace(
        time_sync_state=lambda: types.SimpleNamespace(quality=q.SyncQuality.Good),
        comms_health=lambda: types.SimpleNamespace(verdict=q.CommsVerdict.Healthy),
        session=lambda: session_state or session())


Link, Event = q.SessionLink, q.SessionEvent
# (the session, what the status line says of it after the comms verdict)
SESSION_NOTICES = [
    (session(), None),
    (session(Link.Waiting, Event.NoEvent, NEVER, NEVER), None),
    (session(Link.Connected, Event.SensorReturned, 100), None),  # back after a silence, still running: no news
    (session(Link.Silent, Event.SensorSilent, 0, 1_000), "sensor silent for 1 s"),
    (session(Link.Silent, Event.SensorSilent, 3_500, 4_999), "sensor silent for 4 s"),
    (session(Link.Recovering, Event.SensorReset, 200), "sensor restarted"),
    (session(Link.Recovering, Event.SensorReset, 20_000), "sensor restarted"),  # a restore that takes its retries
    (session(Link.Connected, Event.SensorReset, 4_999), "sensor restarted"),  # nothing to restore
    (session(Link.Connected, Event.StateRestored, 4_999), "sensor restarted"),
    (session(Link.Connected, Event.StateRestored, 5_000), None),
    (session(Link.Connected, Event.RestoreFailed, 10), "sensor restarted, its state not restored"),
    (session(Link.Connected, Event.RestoreFailed, 5_000), None),
]


@pytest.mark.parametrize("session_state, notice", SESSION_NOTICES)
def test_the_status_line_tells_a_silent_or_restarted_sensor_for_a_while(session_state, notice):
    status = LiveStatus(io.StringIO())
    line = status.line(fake_client(session_state), 0)
    match = STATUS.fullmatch(line)
    assert match, line
    assert match.group(6) == notice


def test_the_status_line_is_rewritten_in_place_on_a_terminal_and_counts_missed_frames():
    client = fake_client()
    terminal = Terminal()
    status = LiveStatus(terminal)
    # 5, 6, then 9: two frames lost whole; then a restarted stream counts from 1 again, which loses nothing.
    for index in (5, 6, 9, 1, 2):
        status.count(q.create_test_frame(frame_index=index, elevations=4, azimuths=5))
        status.show(client)
    status.close(client)
    written = terminal.getvalue()
    assert written.startswith("\r") and written.endswith("\x1b[K\n") and written.count("\n") == 1
    last = written.rstrip("\n").split("\r")[-1].removesuffix("\x1b[K")
    match = STATUS.fullmatch(last)
    assert match, last
    assert (int(match.group(1)), int(match.group(3))) == (5, 2)
    assert match.group(4, 5) == ("Good", "healthy")
    assert (status.frames, status.points) == (5, 100)
