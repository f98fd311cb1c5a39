"""StelorClient against the software sensor on loopback: lifecycle, frames, SDL, observers, the session and a
power cycle, the context manager and iteration, and how waits end (stop from another thread, signals)."""

import itertools
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import quelto_api as q
from conftest import frames_from_a_restart, free_udp_port, loopback_config

# A wait that never ends is a failure, not a stalled run.
pytestmark = pytest.mark.usefixtures("hang_guard")


def point_cloud(fps=20.0):
    command = q.SdlCommand()
    command.configure(q.SdlState.PointCloud, fps, 45.0, 0.0, 6.0)
    return command


def idle_command():
    command = q.SdlCommand()
    command.configure(q.SdlState.Idle, 20.0, 45.0, 0.0, 6.0)
    return command


def streaming_sensor(software_sensor, port):
    """A sensor in PointCloud from power-on that pushes its stream to 127.0.0.1:port."""
    return software_sensor("--state", "PointCloud", "--fps", "20", "--push-to", f"127.0.0.1:{port}",
                           "--data-port", str(port))


def session_when(client, wanted):
    """The client's session once `wanted(session)` holds; the session supervisor looks every 50 ms, and the
    hang guard ends a wait that never does."""
    while not wanted(session := client.session()):
        time.sleep(0.005)
    return session


def check_frame(frame):
    assert isinstance(frame, q.QueltoFrame) and frame.carries_state
    points = frame.points()
    assert points.dtype == np.float64 and points.shape == (frame.n_points, 12) and frame.n_points > 1000
    xyz = frame.valid_xyz()
    assert xyz.dtype == np.float32 and xyz.shape == (frame.n_valid_points, 3)
    assert frame.device_id == "SIM-SW"


def test_start_stop_and_start_again_with_frames_each_time(software_sensor):
    port = free_udp_port()
    control = streaming_sensor(software_sensor, port)
    client = q.StelorClient(loopback_config(port, control))
    assert not client.is_running()
    last_index = 0
    for _ in range(2):
        client.start()
        assert client.is_running()
        with pytest.raises(RuntimeError) as again:
            client.start()
        assert str(again.value) == "Failed to start StelorClient: Client is already running"
        client.wait_for_heartbeat()
        for frame in itertools.islice(client, 3):
            check_frame(frame)
            assert frame.frame_index > last_index
            last_index = frame.frame_index
        client.stop()
        assert not client.is_running()
        client.stop()  # harmless
    assert client.sensor_state().last_heartbeat_frame > 0  # kept across a stop
    client.wait_for_heartbeat()  # one was heard: returns at once, even stopped


def test_a_primary_client_commands_the_sensor(software_sensor):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port))  # idle; streams to whoever talks to it
    with q.StelorClient(loopback_config(port, control)) as client:
        client.wait_for_heartbeat()
        state = client.sensor_state()
        assert isinstance(state, q.SensorState) and state.sdl.device_state == q.SdlState.Idle

        status = client.send_sdl_blocking(point_cloud())
        assert status is q.SdlStatus.Applied and repr(status) == "SdlStatus.Applied"
        assert client.poll_sdl() is q.SdlStatus.Idle
        # The frame that was under way when the sensor left Idle may hold no points.
        check_frame(next(frame for frame in client if frame.n_points > 0))
        assert client.sensor_state().sdl.device_state == q.SdlState.PointCloud

        # The non-blocking form, driven by polls.
        status = client.send_sdl(idle_command())
        assert status is q.SdlStatus.Pending
        while status is q.SdlStatus.Pending:
            time.sleep(0.001)
            status = client.poll_sdl()
        assert status is q.SdlStatus.Applied
        # Unknown is no state to ask for: refused before anything is sent.
        assert client.send_sdl(q.SdlCommand()) is q.SdlStatus.InvalidParameter

        sync = client.time_sync_state()
        assert isinstance(sync, q.TimeSyncState) and isinstance(sync.quality, q.SyncQuality)
        health = client.comms_health()
        assert isinstance(health.verdict, q.CommsVerdict) and health.ok_count <= health.probe_count <= 100
        assert repr(health).startswith("CommsHealth(ok_count=")

        with pytest.raises(TypeError, match=r"^argument 'cmd'"):
            client.send_sdl("PointCloud")
    assert not client.is_running()
    assert client.comms_health().probe_count == 0  # reset by stop


def test_the_frames_carry_the_time_sync(software_sensor):
    port = free_udp_port()
    with q.StelorClient(loopback_config(port, streaming_sensor(software_sensor, port))) as client:
        for frame in client:
            if frame.host_state().sync_valid:
                break
        assert client.time_sync_state().valid
        assert client.time_sync_state().quality != q.SyncQuality.Unsynced


INITIAL_SESSION = ("SessionState(link=SessionLink.Waiting, resets=0, silences=0, frames_lost=0, "
                   "since_heard_ms=18446744073709551615, last_event=SessionEvent.NoEvent, "
                   "last_event_age_ms=18446744073709551615)")


def test_the_session_follows_the_sensor_and_starts_afresh_at_each_start(software_sensor):
    port = free_udp_port()
    client = q.StelorClient(loopback_config(port, streaming_sensor(software_sensor, port)))
    before = client.session()
    assert isinstance(before, q.SessionState) and repr(before) == INITIAL_SESSION
    assert before.since_heard_ms == before.last_event_age_ms == 2**64 - 1  # never
    with client:
        heard = session_when(client, lambda session: session.link is q.SessionLink.Connected)
        assert heard.last_event is q.SessionEvent.SensorHeard and heard.resets == heard.silences == 0
        assert heard.since_heard_ms < 2**64 - 1 and heard.last_event_age_ms < 2**64 - 1
        assert repr(heard) == (f"SessionState(link=SessionLink.Connected, resets=0, silences=0, "
                               f"frames_lost={heard.frames_lost}, since_heard_ms={heard.since_heard_ms}, "
                               f"last_event=SessionEvent.SensorHeard, last_event_age_ms={heard.last_event_age_ms})")
        with pytest.raises(AttributeError):
            heard.resets = 5  # a record to read
    assert repr(client.session()) == INITIAL_SESSION  # reset by stop


def test_a_power_cycled_sensor_is_brought_back_to_the_commanded_state_by_the_client_alone(software_sensor):
    port = free_udp_port()
    # Idle at power-on, at 10 fps: what it runs after the cycle comes from the client.
    control = software_sensor("--data-port", str(port), "--power-off-seconds", "1.5")
    with q.StelorClient(loopback_config(port, control)) as client:
        client.wait_for_heartbeat()
        assert client.send_sdl_blocking(point_cloud(fps=20.0)) is q.SdlStatus.Applied
        # Far enough into the count that the frames of after the cycle number lower.
        before = next(frame for frame in client if frame.frame_index >= 20)
        software_sensor.power_cycle()
        # It boots into Idle, whose frames hold no points, until the client has it in PointCloud again.
        restored = (frame for frame in frames_from_a_restart(client, before.frame_index) if frame.n_points > 0)
        for frame in itertools.islice(restored, 3):
            check_frame(frame)
            sdl = frame.sensor_state().sdl
            assert (sdl.device_state, sdl.frame_rate_fps) == (q.SdlState.PointCloud, 20.0)
        session = session_when(client, lambda now: now.resets and now.link is not q.SessionLink.Recovering)
        assert (session.link, session.resets, session.last_event) == (
            q.SessionLink.Connected, 1, q.SessionEvent.StateRestored)


def test_commands_are_refused_before_start():
    client = q.StelorClient(loopback_config(free_udp_port()))
    assert client.send_sdl(point_cloud()) is q.SdlStatus.SendFailed
    assert client.send_sdl_blocking(point_cloud()) is q.SdlStatus.SendFailed
    assert client.poll_sdl() is q.SdlStatus.Idle


def test_an_observer_turns_a_stream_sent_to_its_port_into_frames(software_sensor):
    port = free_udp_port()
    config = loopback_config(port, observer_only=True, use_msg_timestamp=False)
    with q.StelorClient(config) as client:
        streaming_sensor(software_sensor, port)
        frames = list(itertools.islice(client, 3))
        for frame in frames:
            check_frame(frame)
        assert [f.frame_index for f in frames] == sorted({f.frame_index for f in frames})
        assert client.send_sdl(point_cloud()) is q.SdlStatus.ObserverOnly
        assert client.send_sdl_blocking(point_cloud()) is q.SdlStatus.ObserverOnly
        assert client.poll_sdl() is q.SdlStatus.Idle
        assert client.comms_health().probe_count == 0


def test_try_receive_frame_never_waits():
    client = q.StelorClient(loopback_config(free_udp_port(), observer_only=True, use_msg_timestamp=False))
    assert client.try_receive_frame() is None
    client.start()
    assert client.try_receive_frame() is None  # nothing is sent to it
    client.stop()


def test_the_context_manager_stops_on_an_exception_and_lets_it_through(software_sensor):
    port = free_udp_port()
    client = q.StelorClient(loopback_config(port, streaming_sensor(software_sensor, port)))
    with pytest.raises(ZeroDivisionError):
        with client as entered:
            assert entered is client and client.is_running()
            next(client)
            1 / 0
    assert not client.is_running()


def test_iteration_ends_when_the_client_stops():
    client = q.StelorClient(loopback_config(free_udp_port(), observer_only=True, use_msg_timestamp=False))
    assert list(client) == []  # never started: nothing to wait for
    client.start()
    stopper = threading.Thread(target=client.stop)
    stopper.start()
    assert list(client) == []  # ends once the other thread's stop is through
    stopper.join()
    assert not client.is_running()


def test_wait_for_shutdown_returns_on_stop_from_another_thread():
    client = q.StelorClient(loopback_config(free_udp_port(), observer_only=True, use_msg_timestamp=False))
    client.wait_for_shutdown()  # not running: at once
    client.start()
    waiting = threading.Event()

    def stop_once_waiting():
        waiting.wait()
        client.stop()

    stopper = threading.Thread(target=stop_once_waiting)
    stopper.start()
    waiting.set()
    client.wait_for_shutdown()
    stopper.join()
    assert not client.is_running()


CHILD = textwrap.dedent(
    """
    import signal, sys
    import quelto_api as q

    port, wait = int(sys.argv[1]), sys.argv[2]
    q.init_quelto_logging()
    config = q.StelorConfig()
    config.set_bind_addr(f"127.0.0.1:{port}")
    config.set_interface_addr("127.0.0.1")
    config.set_fpga_target_addr("127.0.0.1:9")
    config.set_observer_only(wait != "heartbeat")
    config.set_use_msg_timestamp(False)
    signal.signal(signal.SIGUSR1, signal.default_int_handler)  # a handler that raises KeyboardInterrupt
    client = q.StelorClient(config)
    client.start()
    try:
        print("waiting", flush=True)
        if wait == "shutdown":
            client.wait_for_shutdown()
        elif wait == "frames":
            for frame in client:
                pass
        else:
            client.wait_for_heartbeat()
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
    client.stop()
    del client
    # The client is gone: Ctrl-C is Python's again.
    try:
        signal.raise_signal(signal.SIGINT)
        print("still here", flush=True)
    except KeyboardInterrupt:
        print("Python's Ctrl-C", flush=True)
    """
)


@pytest.mark.parametrize(
    "wait, sent, outcome",
    [
        ("shutdown", signal.SIGINT, "returned"),
        ("shutdown", signal.SIGTERM, "returned"),
        ("frames", signal.SIGINT, "returned"),
        ("heartbeat", signal.SIGINT, "KeyboardInterrupt"),  # the sensor is silent
        ("shutdown", signal.SIGUSR1, "KeyboardInterrupt"),
        ("frames", signal.SIGUSR1, "KeyboardInterrupt"),
    ],
)
def test_signals_end_the_waits_of_a_python_program(wait, sent, outcome):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(free_udp_port()), wait],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    assert child.stdout.readline() == "waiting\n"
    child.send_signal(sent)
    try:
        stdout, stderr = child.communicate(timeout=30)
    finally:
        child.kill()
    assert child.returncode == 0, stderr
    assert stdout.splitlines() == [outcome, "Python's Ctrl-C"]
    if sent in (signal.SIGINT, signal.SIGTERM):
        assert "Received SIG" in stderr
