"""StelorClient's diagnostic capture and background-noise calibration against the software sensor: the happy
paths and the refusals, as RuntimeError with the whole error chain."""

import time

import pytest

import quelto_api as q
from conftest import free_udp_port, loopback_config

pytestmark = pytest.mark.usefixtures("hang_guard")


def streaming_sensor(software_sensor, port, *options):
    return software_sensor("--state", "PointCloud", "--fps", "20", "--push-to", f"127.0.0.1:{port}",
                           "--data-port", str(port), *options)


def eventually(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.005)
    return condition()


def test_a_capture_runs_alongside_the_frames_and_ends_at_a_frame(software_sensor, tmp_path):
    port = free_udp_port()
    control = streaming_sensor(software_sensor, port)
    capture = tmp_path / "run.peaks.qlto"
    with q.StelorClient(loopback_config(port, control, diagnostic_mode=True)) as client:
        client.wait_for_heartbeat()
        assert client.diagnostic_capture_error() is None
        client.start_diagnostic_capture(capture)
        assert client.is_diagnostic_capturing()
        with pytest.raises(RuntimeError, match="^a diagnostic capture is already in progress$"):
            client.start_diagnostic_capture(str(tmp_path / "second.qlto"), overwrite=True)
        # Two frames' peaks written, whatever the pace of a busy machine.
        assert eventually(lambda: capture.exists() and capture.stat().st_size > 100_000)
        assert any(next(iter(client)) is not None for _ in range(100))  # frames keep coming meanwhile
        client.stop_diagnostic_capture()
        assert eventually(lambda: not client.is_diagnostic_capturing())
        assert client.diagnostic_capture_error() is None
    assert capture.stat().st_size > 100_000
    assert not (tmp_path / "second.qlto").exists()


@pytest.mark.parametrize("diagnostic_mode, started, error", [
    (False, True, "diagnostic capture requires diagnostic_mode; enable it in the client config before connecting"),
    (True, False, "cannot start a diagnostic capture: client is not running"),
])
def test_a_capture_is_refused_without_diagnostic_mode_or_a_running_client(software_sensor, tmp_path,
                                                                          diagnostic_mode, started, error):
    port = free_udp_port()
    control = streaming_sensor(software_sensor, port)
    client = q.StelorClient(loopback_config(port, control, diagnostic_mode=diagnostic_mode))
    if started:
        client.start()
        client.wait_for_heartbeat()
    with pytest.raises(RuntimeError) as refused:
        client.start_diagnostic_capture(tmp_path / "never.qlto")
    assert str(refused.value) == error
    assert not client.is_diagnostic_capturing()
    assert not (tmp_path / "never.qlto").exists()
    client.stop()


def test_calibration_drives_a_streaming_stelor_30_to_idle_and_writes_its_default_mask(software_sensor):
    port = free_udp_port()
    control = streaming_sensor(software_sensor, port, "--product", "Stelor30", "--serial", "14")
    with q.StelorClient(loopback_config(port, control, diagnostic_mode=True)) as client:
        client.wait_for_heartbeat()
        with pytest.raises(RuntimeError, match=r"^background-noise calibration must start from Idle \(sensor is "
                                               r"PointCloud\)"):
            client.apply_default_background_noise()
        client.ensure_idle_for_calibration()
        assert eventually(lambda: client.sensor_state().sdl.device_state == q.SdlState.Idle)
        client.apply_default_background_noise()


def test_calibration_refuses_a_unit_without_an_embedded_mask(software_sensor):
    port = free_udp_port()
    control = software_sensor("--data-port", str(port), "--product", "Stelor30", "--serial", "1")
    with q.StelorClient(loopback_config(port, control)) as client:
        client.wait_for_heartbeat()
        for calibrate in (client.apply_default_background_noise, lambda: client.refine_background_noise(2)):
            with pytest.raises(RuntimeError, match="^no embedded calibration for box 'STL-30-001'$"):
                calibrate()
        with pytest.raises(TypeError):
            client.refine_background_noise("two")
