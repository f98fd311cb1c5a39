import struct

import pytest

import quelto_api as q


def payload(**fields):
    """A 156-byte sensor-state payload: the default snapshot with some fields set."""
    data = bytearray(156)
    struct.pack_into("<4h", data, 111, 0, 0, 1000, 0)
    struct.pack_into("<7h", data, 119, *([1000] * 7))
    for offset, (fmt, value) in fields.items():
        struct.pack_into(fmt, data, int(offset[1:]), value)
    return bytes(data)


def test_decode_rejects_short_payloads():
    with pytest.raises(ValueError, match="^SensorState payload is 0 bytes, need at least 154$"):
        q.decode_sensor_state(b"")
    with pytest.raises(ValueError, match="153 bytes"):
        q.decode_sensor_state(bytes(153))


def test_decode_converts_to_physical_units():
    state = q.decode_sensor_state(
        payload(o0=("B", 3), o1=("B", 7), o2=("B", 20), o3=("<H", 450), o7=("B", 60), o8=("B", 2),
                o22=("<h", -16), o38=("<H", 0), o65=("<I", 5), o69=("B", 4), o146=("<Q", 12))
    )
    assert state.sdl.device_state == q.SdlState.PointCloud
    assert state.sdl.sdl_status == q.SdlStatus.Applied
    assert state.sdl.frame_rate_fps == 10.0
    assert state.peaks_per_frame == 5792
    assert state.last_heartbeat_frame == 12
    assert state.health.velan_board_temp_c == -1.0
    assert state.health.fpga_temp_c == pytest.approx(-273.15)
    assert state.device.device_id == "STL-30-005"
    assert state.calibration.reflectance_poly_coeffs == [0.0, 0.0, 1.0, 0.0]
    assert state.calibration.reflectance_channel_scales == [1.0] * 7
    assert state.to_sdl_command().req_state == q.SdlState.PointCloud
    assert state.is_linearization_settling is True  # streaming with no figure of merit yet


def test_linescan_and_unknown_bytes():
    state = q.decode_sensor_state(payload(o1=("B", 7), o2=("B", 170), o3=("<H", 0)))
    assert state.sdl.frame_rate_fps == 900.0
    assert state.peaks_per_frame == 64
    odd = q.decode_sensor_state(payload(o0=("B", 9), o1=("B", 16), o8=("B", 3), o69=("B", 255)))
    assert odd.sdl.device_state == q.SdlState.Unknown
    assert odd.sdl.sdl_status == q.SdlStatus.Unknown
    assert odd.sdl.ramp_length == q.SdlRampLength.Unknown
    assert odd.device.device_id == "Unknown"


def test_half_formed_readback_raises():
    state = q.decode_sensor_state(payload(o1=("B", 6), o2=("B", 20), o3=("<H", 0)))
    with pytest.raises(ValueError, match="half-formed SDL readback"):
        state.to_sdl_command()


def test_reprs_list_fields_in_order_with_their_formats():
    state = q.decode_sensor_state(
        payload(o9=("<Q", 0x1F), o17=("<I", 0xABC), o22=("<h", 403), o32=("<H", 51), o34=("<H", 50), o65=("<I", 5), o69=("B", 4))
    )
    health = repr(state.health)
    assert health.startswith("HealthState(error_word=0x1f, hardware_health=0xabc, power_health=0x0, velan_board_temp_c=25.2, ")
    assert "ll_fom=0.051, ll_fom_smoothed=0.050, lo_power_mon=0)" in health
    assert repr(state.device) == 'DeviceInfo(device_id="STL-30-005", serial_number=5, fpga_version="v0.0.0", mcu_version="v0.0.0")'
    assert repr(state.counters) == (
        "CounterState(total_frame_count=0, total_ramp_count=0, total_drops_count=0, any_drops_sticky=false, "
        "mcu_cycles_counter=0)"
    )
    assert repr(state.dsp_header) == "DspHeaderState(timestamp_seconds=0, timestamp_nanoseconds=0, frame_start_toggle=DspFrameStartToggle.CW)"
    assert repr(state.sdl).startswith("SdlDeviceState(device_state=SdlState.Unknown, sdl_status=SdlStatus.Unknown, frame_rate_fps=0.0,")
    assert repr(state).startswith("SensorState(device=DeviceInfo(")
    assert "reflectance_poly_coeffs=[0.0, 0.0, 1.0, 0.0]" in repr(state.calibration)


def test_records_are_read_only():
    state = q.decode_sensor_state(payload())
    with pytest.raises(AttributeError):
        state.peaks_per_frame = 3
    with pytest.raises(AttributeError):
        state.health.ll_fom = 1.0


def test_decode_reads_any_byte_buffer_in_its_logical_order():
    import numpy as np

    data = payload(o65=("<I", 5), o69=("B", 4))
    reversed_view = np.frombuffer(data[::-1], dtype=np.uint8)[::-1]
    strided = np.zeros(2 * len(data), dtype=np.uint8)
    strided[::2] = np.frombuffer(data, dtype=np.uint8)
    # Garbage between the strided bytes and after the reversed view's memory must never be read.
    strided[1::2] = 0xFF
    for buffer in (data, bytearray(data), memoryview(data), reversed_view, strided[::2],
                   np.frombuffer(data, dtype=np.uint8).reshape(2, 78)):
        assert repr(q.decode_sensor_state(buffer)) == repr(q.decode_sensor_state(data))
    assert q.decode_sensor_state(strided[::2]).device.device_id == "STL-30-005"


@pytest.mark.parametrize("payload_argument", ["text", 154, __import__("numpy").zeros(40, dtype="<f8")])
def test_decode_refuses_what_is_no_byte_buffer(payload_argument):
    with pytest.raises(TypeError, match="argument 'payload'"):
        q.decode_sensor_state(payload_argument)
