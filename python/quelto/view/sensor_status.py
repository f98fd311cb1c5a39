"""What the side panel shows about the sensor, as JSON-ready dicts: from a frame's stamped state (a
recording holds nothing more) and, live, from the client's time sync, comms monitor and session. A figure
that is not known is None, which the page shows as a dash."""

from quelto.live_status import session_notice


def frame_status(frame):
    """The identity and scan settings stamped on a frame, and its host state (None without state)."""
    state, host = frame.sensor_state(), frame.host_state()
    status = {
        "device_id": frame.device_id, "serial_number": None, "firmware": None, "sdl_state": None,
        "frame_rate_fps": None, "hfov_deg": None, "hfov_center_deg": None, "ramp_bandwidth_ghz": None,
        "dropped_ramps": None, "sync_offset_ns": None, "sync_jitter_ns": None,
    }
    if state is not None:
        device, sdl = state.device, state.sdl
        status |= {
            "serial_number": device.serial_number,
            "firmware": f"FPGA {device.fpga_version}, MCU {device.mcu_version}",
            "sdl_state": sdl.device_state.name,
            "frame_rate_fps": sdl.frame_rate_fps,
            "hfov_deg": sdl.hfov_deg,
            "hfov_center_deg": sdl.hfov_center_deg,
            "ramp_bandwidth_ghz": sdl.ramp_bandwidth_ghz,
        }
    if host is not None:
        status["dropped_ramps"] = host.dropped_ramps
        if host.sync_valid:
            status |= {"sync_offset_ns": host.sync_offset_ns, "sync_jitter_ns": host.sync_jitter_ns}
    return status


def client_status(client):
    """The link figures only a running client knows: time-sync quality, the comms verdict, and the notice of a
    sensor that fell silent or started again (None when there is nothing to tell), as quelto record has it."""
    sync, comms = client.time_sync_state(), client.comms_health()
    return {
        "sync_quality": sync.quality.name,
        "comms_verdict": comms.verdict.name.lower(),
        "comms_probes": [comms.ok_count, comms.probe_count],
        "sensor_notice": session_notice(client.session()),
    }
