"""quelto view without a browser: the frame messages, handing frames to slow browsers, the page's files and
who may fetch them, a recording played and steered over the WebSocket, a live sensor, and the errors."""

import asyncio
import http.client
import json
import signal
import socket
import struct
import sys
import types
import urllib.parse

import numpy as np
import pytest
import websockets
import websockets.datastructures
import websockets.http11

import quelto_api as q
from conftest import free_udp_port, write_loopback_config
from moving_sensor import frames_of_moving_sensor, on_target_track
from quelto.recording import Recording
from quelto.view import live_source, websocket_api
from quelto.view.frame_message import encode
from quelto.view.latest_frame import Broadcaster, Subscriber
from quelto.view.recording_player import RecordingPlayer
from quelto.view.sensor_status import frame_status
from quelto.view.server import ViewServer, is_loopback, machine_names, names_this_machine
from varied_frames import varied_frame

pytestmark = pytest.mark.usefixtures("hang_guard")

STORED_ATTRIBUTES = {"velocity": "doppler_mps", "snr": "snr", "reflectance": "calibrated_reflectance",
                     "range": "range_m"}


def decode(message):
    """The layout the page reads, written out here on its own: prefix, JSON text, float32 arrays."""
    magic, text_length, count = struct.unpack_from("<4sII", message)
    assert magic == b"QLV1" and text_length % 4 == 0
    details = json.loads(message[12:12 + text_length])
    values = np.frombuffer(message, "<f4", offset=12 + text_length)
    names = details["attributes"]
    assert len(values) == (3 + len(names)) * count
    attributes = dict(zip(names, values[3 * count:].reshape(len(names), count)))
    return details, values[:3 * count].reshape(count, 3), attributes


def test_a_frame_message_holds_the_valid_points_and_their_colour_attributes(frames):
    frame = frames[1]
    records = frame.point_records()
    valid = records["drop_reason"] == 1
    assert 0 < valid.sum() < frame.n_points

    details, positions, attributes = decode(encode(frame, {"sequence": 7}))
    np.testing.assert_array_equal(positions, frame.valid_xyz())
    assert list(attributes) == [*STORED_ATTRIBUTES, "compensated_velocity", "moving"]
    for name, field in STORED_ATTRIBUTES.items():
        np.testing.assert_array_equal(attributes[name], records[field][valid].astype(np.float32))
    assert details["sequence"] == 7
    assert (details["frame_index"], details["points"], details["valid_points"]) == (501, 250, valid.sum())
    assert details["timestamp"] == [frame.timestamp_seconds, frame.timestamp_nanoseconds]
    elevations = records["elevation_rad"][valid]
    assert details["elevation_span_rad"] == pytest.approx([elevations.min(), elevations.max()])


def test_a_frame_without_valid_points_is_a_message_without_points():
    wall = q.create_test_frame()
    none_valid = wall.with_points(np.where(np.arange(12) == 9, 42.0, wall.points()))
    details, positions, attributes = decode(encode(none_valid, {}))
    assert positions.shape == (0, 3) and len(attributes) == 6
    assert all(len(values) == 0 for values in attributes.values())
    assert (details["points"], details["valid_points"], details["elevation_span_rad"]) == (wall.n_points, 0, None)
    assert details["ego_velocity"] is None


def test_a_frame_of_a_moving_sensor_carries_its_velocity_and_marks_the_moving_target(software_sensor):
    truth = (2.0, 0.5, 0.0)
    frame = frames_of_moving_sensor(software_sensor, truth, count=1)[0]
    details, positions, attributes = decode(encode(frame, {}))
    ego = details["ego_velocity"]
    assert [ego["vx"], ego["vy"], ego["vz"]] == pytest.approx(truth, abs=0.05)
    assert ego["inlier_share"] == pytest.approx(frame.ego_velocity().inlier_share) and ego["inlier_share"] > 0.5
    compensated, moving = frame.motion()
    valid = frame.valid_mask()
    np.testing.assert_array_equal(attributes["compensated_velocity"], compensated[valid])
    np.testing.assert_array_equal(attributes["moving"], moving[valid].astype(np.float32))
    assert ego["moving_points"] == attributes["moving"].sum() > 100
    on_track = on_target_track(positions)
    assert attributes["moving"][on_track].mean() > 0.9 and attributes["moving"][~on_track].mean() < 0.01


def test_a_frame_without_an_estimate_sends_its_motion_as_unknown():
    wall = q.create_test_frame()
    few = wall.with_points(wall.points()[:20])  # too few points to tell the sensor's velocity
    assert few.ego_velocity() is None and few.n_valid_points == 20
    details, _, attributes = decode(encode(few, {}))
    assert details["ego_velocity"] is None
    assert all(np.isnan(attributes[name]).all() and len(attributes[name]) == few.n_valid_points
               for name in ("compensated_velocity", "moving"))


class SlowBrowser:
    """A subscriber of `broadcaster` whose first send waits until release(): what it sent, in order."""

    def __init__(self, broadcaster):
        self.sent, self._sending, self._release = [], asyncio.Event(), asyncio.Event()
        self.subscriber = Subscriber(self._send)
        self.serving = asyncio.create_task(broadcaster.serve(self.subscriber))

    async def _send(self, message):
        self._sending.set()
        await self._release.wait()
        self.sent.append(message)

    async def reading_slowly(self):
        await self._sending.wait()

    async def release(self, count):
        """Lets the sends go and returns once `count` messages are sent."""
        self._release.set()
        while len(self.sent) < count:
            await asyncio.sleep(0)
        return self.sent


async def joined_late(broadcaster, count):
    """What a browser that joins now gets first (its first `count` messages), and its serving task."""
    joined = []
    late = Subscriber(lambda message: asyncio.sleep(0, joined.append(message)))
    serving = asyncio.create_task(broadcaster.serve(late))
    while len(joined) < count:
        await asyncio.sleep(0)
    return joined, serving


async def end_serving(*tasks):
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


def test_a_slow_browser_gets_the_newest_frame_and_every_frame_is_sent_or_replaced():
    async def scenario():
        broadcaster = Broadcaster()
        browser = SlowBrowser(broadcaster)
        broadcaster.publish(b"frame 0")
        await browser.reading_slowly()  # the browser reads frame 0 slowly
        for number in range(1, 10):
            broadcaster.publish(f"frame {number}".encode())
        assert await browser.release(2) == [b"frame 0", b"frame 9"] and browser.subscriber.replaced == 8

        joined, late_serving = await joined_late(broadcaster, 1)
        assert joined == [b"frame 9"]  # a browser that joins sees the current frame at once
        await end_serving(browser.serving, late_serving)

    asyncio.run(scenario())


def test_a_status_text_and_a_frame_never_take_each_others_place():
    async def scenario():
        broadcaster = Broadcaster()
        browser = SlowBrowser(broadcaster)
        broadcaster.publish(b"frame 0")
        await browser.reading_slowly()
        # Waiting meanwhile: the newest of each kind, sent in the order they came.
        for message in ("status 1", b"frame 1", "status 2", b"frame 2", "status 3"):
            broadcaster.publish(message)
        assert await browser.release(3) == [b"frame 0", b"frame 2", "status 3"] and browser.subscriber.replaced == 1

        joined, late_serving = await joined_late(broadcaster, 2)
        assert joined == [b"frame 2", "status 3"]  # the latest of each, in the order they were published
        await end_serving(browser.serving, late_serving)

    asyncio.run(scenario())


class ScriptedClient:
    """A started client whose try_receive_frame hands out `frames` (None: nothing yet) and which stops after
    the last, with the session given: what live_source.stream asks of a client."""

    def __init__(self, frames, session_state):
        self._frames = list(frames)
        self.session = lambda: session_state
        self.time_sync_state = lambda: types.SimpleNamespace(quality=q.SyncQuality.Good)
        self.comms_health = lambda: types.SimpleNamespace(verdict=q.CommsVerdict.Lost, ok_count=0, probe_count=7)

    def try_receive_frame(self):
        return self._frames.pop(0) if self._frames else None

    def is_running(self):
        return bool(self._frames)


def test_a_live_source_tells_the_status_while_no_frame_comes_and_goes_on_when_frames_return(monkeypatch):
    monkeypatch.setattr(live_source, "_STATUS_S", 0)  # every look without a frame tells the status
    silent = types.SimpleNamespace(link=q.SessionLink.Silent, last_event=q.SessionEvent.SensorSilent,
                                   last_event_age_ms=1_000, since_heard_ms=3_200)
    frame = q.create_test_frame(frame_index=3, elevations=4, azimuths=5)
    published = []
    live_source.stream(ScriptedClient([None, None, frame, None, frame], silent), published.append)
    status = {"sync_quality": "Good", "comms_verdict": "lost", "comms_probes": [0, 7],
              "sensor_notice": "sensor silent for 3 s"}
    texts = [message for message in published if isinstance(message, str)]
    assert [isinstance(message, str) for message in published] == [True, True, False, True, False]
    assert texts == [json.dumps({"status": status})] * 3
    frames = [decode(message)[0] for message in published if isinstance(message, bytes)]
    assert [(details["frame_index"], details["sequence"]) for details in frames] == [(3, 0), (3, 1)]
    assert all(details.items() >= status.items() for details in frames)  # each frame carries the status too


def get(url, path, host=None):
    """GET path from the viewer at url as sent, without normalising it; (status, content type, body)."""
    address = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    connection.putrequest("GET", path, skip_host=host is not None)
    if host is not None:
        connection.putheader("Host", host)
    connection.endheaders()
    response = connection.getresponse()
    return response.status, response.getheader("Content-Type"), response.read()


# Path as sent -> status, and the content type of what is served.
PAGE_REQUESTS = [
    ("/", 200, "text/html"),
    ("/?reload=1", 200, "text/html"),
    ("/src/main.js", 200, "text/javascript"),
    ("/src/style.css", 200, "text/css"),
    ("/vendor/three/build/three.module.js", 200, "text/javascript"),
    ("/vendor/three/build/three.core.js", 200, "text/javascript"),
    ("/vendor/three/addons/controls/OrbitControls.js", 200, "text/javascript"),
    ("/vendor/lil-gui/lil-gui.esm.js", 200, "text/javascript"),
    ("/src/../../python/quelto/cli.py", 404, None),
    ("/src/%2e%2e/%2e%2e/README.md", 404, None),
    ("/src/%2e%2e/node_modules/three/package.json", 404, None),
    ("/vendor/three/package.json", 404, None),
    ("/vendor/three/build/", 404, None),
    ("/node_modules/three/package.json", 404, None),
    ("/index.html/../package.json", 404, None),
    ("/src/main.js%00.css", 404, None),
    ("/src/" + "a" * 300 + ".js", 404, None),  # longer than a file name may be
    ("/frames", 426, None),  # the WebSocket, asked for without the upgrade
]


def test_the_page_and_its_libraries_are_served_and_nothing_else(recording, view_server):
    url = view_server("--file", recording)
    for path, status, kind in PAGE_REQUESTS:
        answer = get(url, path)
        assert answer[0] == status, path
        if kind is not None:
            assert answer[1] == kind and len(answer[2]) > 100, path


# Loopback as --host may spell it; each binds 127.0.0.1 only.
@pytest.mark.parametrize("bound", ["127.0.0.1", "127.1", "localhost"])
def test_requests_must_name_this_machine_and_frames_go_to_its_page_only(recording, view_server, bound):
    url = view_server("--file", recording, "--host", bound, stop_signal=signal.SIGTERM)
    port = urllib.parse.urlsplit(url).port
    assert get(url, "/", host=f"localhost:{port}")[0] == 200
    assert get(url, "/", host=f"127.0.0.1:{port}")[0] == 200
    # A page of attacker.example, whose name the attacker points at this machine (DNS rebinding).
    assert get(url, "/", host=f"attacker.example:{port}")[0] == 403

    async def connect(host, origin):
        # Connected to 127.0.0.1, while the handshake names `host`, as a browser does for a rebound name.
        async with websockets.connect(f"ws://{host}/frames", origin=origin, host="127.0.0.1", port=port) as socket_:
            return json.loads(await socket_.recv())["source"]

    assert asyncio.run(connect(f"127.0.0.1:{port}", f"http://127.0.0.1:{port}")) == "file"
    for host, origin in [(f"127.0.0.1:{port}", "http://attacker.example"),
                         (f"127.0.0.1:{port}", f"http://127.0.0.1:{port + 1}"),  # another page here
                         (f"attacker.example:{port}", f"http://attacker.example:{port}")]:
        with pytest.raises(websockets.InvalidStatusCode) as refused:
            asyncio.run(connect(host, origin))
        assert refused.value.status_code == 403, (host, origin)
    assert "serving on" not in view_server.stop(url)  # loopback: no warning that others see the frames


@pytest.mark.parametrize("host, accepted", [
    ("127.0.0.1:8765", True), ("[::1]:8765", True), ("192.168.1.10:8765", True), ("10.0.0.7", True),
    ("localhost:8765", True), ("LOCALHOST.:8765", True), (f"{socket.gethostname()}:8765", True),
    (f"{socket.getfqdn()}:8765", True), ("robot.example:80", True),
    ("attacker.example:8765", False), ("localhost.attacker.example:8765", False), ("127.0.0.1.nip.io:8765", False),
    ("[::1:8765", False), ("", False), (None, False),
])
def test_a_request_names_this_machine_by_an_address_or_one_of_its_names(host, accepted):
    # Bound to robot.example (--host as given), which is one of the names then.
    assert names_this_machine(host, machine_names("robot.example")) == accepted


async def next_frame(socket_, wanted=lambda details: True, within=30, statuses=None):
    """The first frame message whose details satisfy wanted, among the next `within`; the live status texts
    that come meanwhile are appended to `statuses` (a list) if given."""
    for _ in range(within):
        message = await socket_.recv()
        if isinstance(message, str):
            if statuses is not None:
                statuses.append(json.loads(message)["status"])
            continue
        details, positions, attributes = decode(message)
        if wanted(details):
            return details, positions
    raise AssertionError("no frame as wanted")


def test_a_recording_plays_in_a_loop_and_the_page_steers_it(recording, frames, view_server):
    url = view_server("--file", recording)

    async def session():
        async with websockets.connect(url.replace("http", "ws") + "frames") as socket_:
            hello = json.loads(await socket_.recv())
            assert hello == {"source": "file", "name": "run.qlto", "frames": 3, "duration_s": pytest.approx(0.2)}
            played = [await next_frame(socket_) for _ in range(5)]
            positions = [details["position"] for details, _ in played]
            assert all(later == (earlier + 1) % 3 for earlier, later in zip(positions, positions[1:]))
            for details, points in played:
                shown = frames[details["position"]]
                assert details["frame_index"] == shown.frame_index and details["playing"]
                np.testing.assert_array_equal(points, shown.valid_xyz())
                assert (details["device_id"], details["sdl_state"], details["hfov_deg"]) == ("SIM-SW", "PointCloud", 45)

            await socket_.send(json.dumps({"play": False}))
            paused, _ = await next_frame(socket_, lambda details: not details["playing"])
            steps = [({"step": 1}, (paused["position"] + 1) if paused["position"] < 2 else 2),
                     ({"seek": 0}, 0), ({"step": -1}, 0), ({"seek": 99}, 2), ({"step": 1}, 2), ({"seek": 1.7}, 1)]
            for request, position in steps:
                await socket_.send(json.dumps(request))
                details, _ = await next_frame(socket_, lambda details: details["position"] == position)
                assert not details["playing"]

            # Nothing a page sends can break the player: what is not a request is left alone, and so is a
            # request with any value it cannot take.
            for hostile in ["not json", b"\x00\x01", "[1, 2]", '{"seek": "2"}', '{"play": 1}', '{"speed": NaN}',
                            '{"speed": Infinity}', '{"step": true}', '{"step": 1.5}', "{}", "[" * 4000,
                            '{"play": true, "seek": 1' + "0" * 400 + "}", '{"play": true, "speed": "fast"}']:
                await socket_.send(hostile)
            await socket_.send(json.dumps({"speed": 1e9}))
            details, _ = await next_frame(socket_, lambda details: details["speed"] != 1.0)
            assert (details["speed"], details["position"], details["playing"]) == (20.0, 1, False)
            await socket_.send(json.dumps({"speed": 0}))
            details, _ = await next_frame(socket_, lambda details: details["speed"] != 20.0)
            assert details["speed"] == 0.05

    asyncio.run(session())


@pytest.mark.parametrize("request_", [
    {"play": True, "seek": 10**400}, {"play": True, "speed": 10**400}, {"step": 1, "seek": -1e400},
    {"seek": 1, "play": "yes"}, {"speed": 2, "step": 1.0}, {"seek": 2, "play": None},
], ids=repr)
def test_a_request_with_a_value_it_cannot_take_changes_nothing(recording, request_):
    player = RecordingPlayer(Recording(recording, keep_invalid_points=False))
    player.playing = False
    player.control(request_)
    assert (player.playing, player.speed, player.position) == (False, 1.0, 0)
    player.control({"play": True, "seek": 10**3, "speed": 10**3})  # large, and yet numbers it can take
    assert (player.playing, player.speed, player.position) == (True, 20.0, 2)


def test_a_live_sensor_is_commanded_to_point_cloud_and_its_frames_shown(tmp_path, software_sensor, view_server):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port))  # idle until the viewer commands PointCloud
    config = write_loopback_config(tmp_path / "loopback.json", port, control)
    url = view_server("--config", config, stop_signal=signal.SIGTERM)  # which the running client takes

    async def session():
        async with websockets.connect(url.replace("http", "ws") + "frames") as socket_:
            hello = json.loads(await socket_.recv())
            return hello, [await next_frame(socket_) for _ in range(3)]

    hello, shown = asyncio.run(session())
    assert hello == {"source": "live", "name": str(config)}
    sequences = [details["sequence"] for details, _ in shown]
    assert sequences == sorted(set(sequences))
    for details, positions in shown:
        assert (details["source"], details["device_id"], details["sdl_state"]) == ("live", "SIM-SW", "PointCloud")
        assert details["valid_points"] > 1000 and positions.shape == (details["valid_points"], 3)
        assert details["sync_quality"] in q.SyncQuality.__members__
        assert details["comms_verdict"] in ("unknown", "lost", "degraded", "healthy")
        assert details["sensor_notice"] is None  # heard, and neither silent nor restarted since
        assert details["dropped_ramps"] is not None


def test_a_live_viewer_tells_a_power_cycle_and_shows_the_frames_after_it(tmp_path, software_sensor, view_server):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port), "--power-off-seconds", "2.5")  # boots into Idle
    # Silent after 3 frame periods, so that the status sent a second after the last frame sees it silent.
    config = write_loopback_config(tmp_path / "loopback.json", port, control, session={"silence_frames": 3})
    url = view_server("--config", config, stop_signal=signal.SIGTERM)

    async def session():
        async with websockets.connect(url.replace("http", "ws") + "frames") as socket_:
            await socket_.recv()  # the greeting
            await next_frame(socket_, lambda details: details["valid_points"] > 0)
            software_sensor.power_cycle()
            statuses = []
            # The first frames back may be Idle's, without points, or the one under way as PointCloud began.
            shown, _ = await next_frame(socket_, lambda details: details["sensor_notice"] == "sensor restarted"
                                        and details["valid_points"] > 1000, within=200, statuses=statuses)
            return [status["sensor_notice"] or "" for status in statuses], shown

    notices, shown = asyncio.run(session())
    assert any(notice.startswith("sensor silent for ") for notice in notices), notices
    assert shown["sdl_state"] == "PointCloud"


def test_a_live_viewer_stopped_before_any_sensor_answered_ends_cleanly(tmp_path, view_server):
    config = write_loopback_config(tmp_path / "nobody.json", free_udp_port())
    view_server("--config", config)  # the fixture's Ctrl-C must end it with status 0


@pytest.mark.parametrize("arguments, status, message", [
    ([], 2, "quelto view: give either --file RECORDING or --config FILE"),
    (["--file", "a.qlto", "--config", "b.json"], 2, "quelto view: give either --file RECORDING or --config FILE"),
    (["--file", "{tmp}/missing.qlto"], 1, "quelto view: \"{tmp}/missing.qlto\": "),
    (["--file", "{tmp}/empty.qlto"], 1, "quelto view: {tmp}/empty.qlto holds no frames"),
    (["--config", "{tmp}/missing.json"], 1, "quelto view: Failed to read config file: {tmp}/missing.json"),
    (["--file", "{tmp}/run.qlto", "--port", "70000"], 2, "quelto view: Invalid value for '--port'"),
])
def test_the_command_refuses_what_it_cannot_show(tmp_path, quelto, make_recording, frames, arguments, status,
                                                 message):
    make_recording("empty.qlto", [])
    make_recording("run.qlto", frames)
    outcome = quelto("view", *[argument.format(tmp=tmp_path) for argument in arguments])
    assert outcome.status == status
    assert outcome.err.startswith(message.format(tmp=tmp_path)) and outcome.err.count("\n") == 1, outcome.err
    assert outcome.out == ""


def test_a_port_in_use_is_reported(recording, quelto):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        outcome = quelto("view", "--file", recording, "--port", port)
    assert outcome.status == 1
    assert outcome.err.startswith(f"quelto view: cannot serve on 127.0.0.1:{port}: ") and outcome.out == ""


@pytest.mark.parametrize("address, loopback", [
    ("127.0.0.1", True), ("127.0.0.2", True), ("::1", True), ("::ffff:127.0.0.1", True),
    ("0.0.0.0", False), ("::", False), ("192.168.1.10", False), ("::ffff:192.168.1.10", False),
])
def test_only_loopback_addresses_count_as_serving_this_machine_alone(address, loopback):
    assert is_loopback(address) == loopback


def test_the_panel_shows_what_a_frame_carries_and_dashes_for_the_rest(frames):
    stateful = frame_status(frames[0])
    assert stateful == {
        "device_id": "SIM-SW", "serial_number": 0, "firmware": stateful["firmware"], "sdl_state": "PointCloud",
        "frame_rate_fps": 10.0, "hfov_deg": 45.0, "hfov_center_deg": 0.0, "ramp_bandwidth_ghz": 6.0,
        "dropped_ramps": 0, "sync_offset_ns": None, "sync_jitter_ns": None,
    }
    assert stateful["firmware"].startswith("FPGA v") and ", MCU v" in stateful["firmware"]
    stateless = frame_status(varied_frame(np.random.default_rng(3), 0, 20, stateless=True))
    assert stateless["device_id"] == "STL-30-005"
    assert all(value is None for name, value in stateless.items() if name != "device_id")


def test_viewers_beyond_the_limit_are_turned_away_and_the_viewer_says_so(recording, view_server):
    url = view_server("--file", recording, "--max-viewers", 2)
    frames_url = url.replace("http", "ws") + "frames"

    async def session():
        async with websockets.connect(frames_url) as first, websockets.connect(frames_url) as second:
            for served in (first, second):
                assert json.loads(await served.recv())["source"] == "file"
            async with websockets.connect(frames_url) as third:
                with pytest.raises(websockets.ConnectionClosed) as closed:
                    await third.recv()
                return closed.value.rcvd.code, third.local_address[1]

    code, third_port = asyncio.run(session())
    assert code == 1013  # try again later
    err = view_server.stop(url)
    assert f"quelto view: refused the viewer at 127.0.0.1:{third_port}: already serving 2 (--max-viewers)\n" in err


def never_reading_viewer(port):
    """A WebSocket client on a real socket that asks for the frames and then reads nothing."""
    viewer = socket.socket()
    viewer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # fills at once
    viewer.connect(("127.0.0.1", port))
    viewer.sendall(f"GET /frames HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n".encode())
    return viewer


def test_a_viewer_that_reads_nothing_is_dropped(make_recording):
    rng = np.random.default_rng(11)
    large = make_recording("large.qlto", [varied_frame(rng, index, 20_000) for index in range(2)])  # 0.5 MB each
    player = RecordingPlayer(Recording(large, keep_invalid_points=False))

    async def scenario():
        reported, listening = asyncio.Queue(), asyncio.get_running_loop().create_future()
        server = ViewServer(player, "127.0.0.1", 0, max_viewers=2, report=reported.put_nowait, stall_s=0.5)
        serving = asyncio.create_task(server.run(listening.set_result))
        port = urllib.parse.urlsplit(await listening).port
        stalled = [never_reading_viewer(port) for _ in range(2)]
        ports = {viewer.getsockname()[1] for viewer in stalled}
        lines = [await asyncio.wait_for(reported.get(), 60) for _ in stalled]
        assert sorted(lines) == sorted(f"dropped the viewer at 127.0.0.1:{port_}: it took no frame for 0.5 s"
                                       for port_ in ports)
        # Both are gone, so the limit of two lets a new viewer in.
        async with websockets.connect(f"ws://127.0.0.1:{port}/frames") as viewer:
            assert json.loads(await viewer.recv())["source"] == "file"
        serving.cancel()
        await serving
        for viewer in stalled:
            viewer.close()
        assert reported.empty()

    asyncio.run(scenario())


class FakeNewerServerModule(types.ModuleType):
    """websockets.asyncio.server as websockets 13 and later have it, as far as the viewer uses it."""

    def serve(self, handler, host, port, process_request, **options):
        self.process_request = process_request
        return "the server"


def test_the_legacy_websockets_server_api_is_used_where_the_package_has_no_newer_one(monkeypatch):
    monkeypatch.setitem(sys.modules, "websockets.asyncio.server", None)  # as in websockets 10.4 (Debian 12)
    assert websocket_api.serve_function() is websocket_api._legacy_serve


def test_the_newer_websockets_server_api_is_used_where_the_package_offers_it(monkeypatch):
    newer = FakeNewerServerModule("websockets.asyncio.server")
    monkeypatch.setitem(sys.modules, "websockets.asyncio.server", newer)
    answers = {"/": (http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], b"no\n"), "/frames": None}
    serve = websocket_api.serve_function()
    assert serve(None, "127.0.0.1", 0, lambda target, headers: answers[target], max_size=1) == "the server"

    def process(target):
        request = websockets.http11.Request(target, websockets.datastructures.Headers(Host="127.0.0.1:8765"))
        return newer.process_request(object(), request)

    response = process("/")
    assert (response.status_code, response.reason_phrase, response.body) == (403, "Forbidden", b"no\n")
    assert list(response.headers.raw_items()) == [("Content-Type", "text/plain"), ("Connection", "close")]
    assert process("/frames") is None  # on with the WebSocket handshake
