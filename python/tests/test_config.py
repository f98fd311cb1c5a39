"""StelorConfig: defaults, JSON loading and its errors, the setters and their argument errors."""

import json
import pathlib

import pytest

import quelto_api as q

DEFAULT_TEXT = repr(q.StelorConfig())

# Every setter, a value other than the default, and where that value sits in a JSON document.
EVERY_FIELD = [
    ("bind_addr", "127.0.0.2:5001", "receiver.multicast.bind_addr"),
    ("group_addr", "239.1.2.3", "receiver.multicast.group_addr"),
    ("interface_addr", "127.0.0.3", "receiver.multicast.interface_addr"),
    ("batch_size", 33, "receiver.batch_size"),
    ("recv_buffer_size", 4097, "receiver.recv_buffer_size"),
    ("receiver_channel_capacity", 11, "receiver.channel_capacity"),
    ("use_msg_timestamp", False, "receiver.use_msg_timestamp"),
    ("accept_any_sender", True, "receiver.accept_any_sender"),
    ("vel_corr_factor", 1.25, "dsp.vel_corr_factor"),
    ("bandwidth_hz", 2.5e9, "dsp.bandwidth_hz"),
    ("elevation_fov_deg", 31.5, "dsp.elevation_fov_deg"),
    ("peak_combine_twin_only", True, "dsp.peak_combine.twin_only"),
    ("peak_combine_cluster_min_size", 3, "dsp.peak_combine.cluster_min_size"),
    ("peak_combine_beat_thresh_hz", 2.0e6, "dsp.peak_combine.beat_thresh_hz"),
    ("peak_combine_beat_outlier_removal", False, "dsp.peak_combine.beat_outlier_removal"),
    ("peak_combine_snr_pre_threshold_enabled", False, "dsp.peak_combine.snr_pre_threshold_enabled"),
    ("peak_combine_snr_pre_threshold_max_db", 14.5, "dsp.peak_combine.snr_pre_threshold_max_db"),
    ("peak_combine_snr_pre_threshold_min_db", 9.5, "dsp.peak_combine.snr_pre_threshold_min_db"),
    ("peak_combine_snr_pre_threshold_slope_db_per_hz", 7e-7, "dsp.peak_combine.snr_pre_threshold_slope_db_per_hz"),
    ("rd_outlier_range_thresh_min_m", 0.15, "rd_outlier.range_thresh_min_m"),
    ("rd_outlier_range_thresh_max_m", 0.45, "rd_outlier.range_thresh_max_m"),
    ("rd_outlier_doppler_thresh_min_mps", 0.09, "rd_outlier.doppler_thresh_min_mps"),
    ("rd_outlier_doppler_thresh_max_mps", 0.25, "rd_outlier.doppler_thresh_max_mps"),
    ("rd_outlier_ref_range_m", 140.5, "rd_outlier.ref_range_m"),
    ("range_min", 0.5, "bounds.range_min"),
    ("range_max", 99.5, "bounds.range_max"),
    ("doppler_min", -5.5, "bounds.doppler_min"),
    ("doppler_max", 6.5, "bounds.doppler_max"),
    ("azimuth_deg_min", -30.5, "bounds.azimuth_deg_min"),
    ("azimuth_deg_max", 30.25, "bounds.azimuth_deg_max"),
    ("elevation_deg_min", -10.5, "bounds.elevation_deg_min"),
    ("elevation_deg_max", 11.5, "bounds.elevation_deg_max"),
    ("spatial_filter_enabled", False, "spatial_filter.enabled"),
    ("spatial_min_valid_neighbors", 2, "spatial_filter.min_valid_neighbors"),
    ("spatial_point_cluster_size", 4, "spatial_filter.point_cluster_size"),
    ("spatial_support_threshold", 1.75, "spatial_filter.support_threshold"),
    ("diagnostic_mode", True, "frame_assembler.diagnostic_mode"),
    ("eval_mode", True, "eval.enabled"),
    ("report_dir", "./r", "eval.report_dir"),
    ("fpga_target_addr", "127.0.0.1:4321", "sdl.target_addr"),
    ("sdl_timeout_sec", 2.75, "sdl.timeout_sec"),
    ("sdl_max_retries", 7, "sdl.max_retries"),
    ("observer_only", True, "observer_only"),
    ("stream_transport", q.StreamTransport.Multicast, "stream_transport"),
]


def json_value(value):
    return value.name.lower() if isinstance(value, q.StreamTransport) else value


def document(fields):
    """The JSON document that sets `fields` ((setter, value, key path) rows)."""
    root = {}
    for _, value, key_path in fields:
        *sections, key = key_path.split(".")
        node = root
        for section in sections:
            node = node.setdefault(section, {})
        node[key] = json_value(value)
    return root


def load(tmp_path, text):
    path = tmp_path / "config.json"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return q.StelorConfig.from_json(path), str(path)


def test_defaults_and_class_text():
    assert DEFAULT_TEXT.startswith(
        'StelorConfig { receiver: ReceiverConfig { multicast: MulticastReceiverConfig { bind_addr: "0.0.0.0:5678", '
    )
    assert 'interface_addr: "192.168.1.100"' in DEFAULT_TEXT
    assert DEFAULT_TEXT.endswith("observer_only: false, stream_transport: Unicast }")
    assert q.StelorConfig.__doc__ == (
        "Configuration for the Stelor LiDAR pipeline.\nConstruct either from a JSON file or with defaults and setters."
    )


def test_the_setters_and_the_json_document_give_the_same_configuration(tmp_path):
    by_setters = q.StelorConfig()
    for setter, value, _ in EVERY_FIELD:
        assert getattr(by_setters, f"set_{setter}")(v=value) is None
    loaded, _ = load(tmp_path, json.dumps(document(EVERY_FIELD)))
    assert repr(by_setters) == repr(loaded)
    assert len(EVERY_FIELD) == 44


@pytest.mark.parametrize("field", EVERY_FIELD, ids=lambda field: field[0])
def test_each_setter_sets_its_own_field(tmp_path, field):
    setter, value, _ = field
    config = q.StelorConfig()
    getattr(config, f"set_{setter}")(value)
    loaded, _ = load(tmp_path, json.dumps(document([field])))
    assert repr(config) != DEFAULT_TEXT
    assert repr(config) == repr(loaded)


@pytest.mark.parametrize(
    "text, changed",
    [
        ("{}", None),
        (json.dumps({key: {} for key in ["receiver", "dsp", "rd_outlier", "bounds", "spatial_filter",
                                         "frame_assembler", "eval", "sdl"]}), None),
        ('{"receiver": {"multicast": {}}}', None),  # the interface stays 192.168.1.100, not 0.0.0.0
        ('{"sdl": {"timeout_sec": 2.5}}', ("timeout_sec: 5.0", "timeout_sec: 2.5")),
        ('{"sdl": {"timeout_sec": 30}}', ("timeout_sec: 5.0", "timeout_sec: 30.0")),
        ('{"receiver": {"recv_buffer_size": 293}}', ("recv_buffer_size: 4096", "recv_buffer_size: 293")),
        ('{"receiver": {"batch_size": 2}}', ("batch_size: 32", "batch_size: 2")),
        ('{"dsp": {"bandwidth_hz": 1e10}}', ("bandwidth_hz: None", "bandwidth_hz: Some(10000000000.0)")),
        ('{"stream_transport": "multicast"}', ("stream_transport: Unicast", "stream_transport: Multicast")),
        ('{"spatial_filter": {"enabled": false, "min_valid_neighbors": 15}}',
         ("enabled: true, min_valid_neighbors: 1", "enabled: false, min_valid_neighbors: 15")),
        ('{"dsp": {"peak_combine": {"cluster_min_size": 15}}}', ("cluster_min_size: 1", "cluster_min_size: 15")),
    ],
)
def test_documents_load_to_the_defaults_but_for_what_they_set(tmp_path, text, changed):
    loaded, _ = load(tmp_path, text)
    expected = DEFAULT_TEXT if changed is None else DEFAULT_TEXT.replace(*changed, 1)
    assert repr(loaded) == expected


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"receiverr": {}}', "Failed to parse config file: {path}"),
        ('{"dsp": {"vel_corr": 1.0}}', "Failed to parse config file: {path}"),
        ('{"stream_transport": "Multicast"}', "Failed to parse config file: {path}"),
        ('{"observer_only": null}', "Failed to parse config file: {path}"),
        ('{"sdl": {"max_retries": 256}}', "Failed to parse config file: {path}"),
        ('{"receiver": {"batch_size": 2.5}}', "Failed to parse config file: {path}"),
        ('{"sdl": {}, "sdl": {}}', "Failed to parse config file: {path}"),
        ("not json", "Failed to parse config file: {path}"),
        (b'{"eval": {"report_dir": "\xff"}}', "Failed to read config file: {path}"),
        ('{"sdl": {"timeout_sec": 30.5}}', "invalid sdl.timeout_sec: 30.5 (must be finite, > 0, and <= 30)"),
        ('{"sdl": {"timeout_sec": 0}}', "invalid sdl.timeout_sec: 0 (must be finite, > 0, and <= 30)"),
        ('{"receiver": {"recv_buffer_size": 292}}', "recv_buffer_size must be at least 293 bytes, got 292"),
        ('{"receiver": {"batch_size": 1}}',
         "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"),
        ('{"rd_outlier": {"ref_range_m": 0}}', "rd_outlier.ref_range_m must be finite and > 0, got 0"),
        ('{"spatial_filter": {"min_valid_neighbors": 15}}',
         "spatial_filter.min_valid_neighbors (15) exceeds the maximum reachable neighbor count (14); "
         "every point would be rejected"),
        ('{"sdl": {"target_addr": "nowhere"}}', "invalid fpga.target_addr: 'nowhere' (expected ip:port format)"),
    ],
)
def test_load_errors_raise_value_error_with_the_outermost_message(tmp_path, text, message):
    with pytest.raises(ValueError) as raised:
        load(tmp_path, text)
    assert str(raised.value) == message.format(path=tmp_path / "config.json")


def test_paths_of_every_form(tmp_path):
    path = tmp_path / "config.json"
    path.write_text('{"sdl": {"max_retries": 9}}')
    for form in (str(path), bytes(path), path):
        assert "max_retries: 9" in repr(q.StelorConfig.from_json(form))
    for missing in (tmp_path / "missing.json", tmp_path):
        with pytest.raises(ValueError, match=r"^Failed to read config file: "):
            q.StelorConfig.from_json(missing)
    with pytest.raises(ValueError, match="NUL"):
        q.StelorConfig.from_json(str(path) + "\0.json")
    with pytest.raises(TypeError, match=r"^argument 'path'"):
        q.StelorConfig.from_json(5)


@pytest.mark.parametrize(
    "setter, value, error",
    [
        ("batch_size", -1, OverflowError),
        ("batch_size", 2**64, OverflowError),
        ("batch_size", 1.5, TypeError),
        ("batch_size", True, TypeError),
        ("batch_size", "32", TypeError),
        ("sdl_max_retries", 256, OverflowError),
        ("spatial_min_valid_neighbors", -1, OverflowError),
        ("spatial_point_cluster_size", None, TypeError),
        ("bind_addr", 5, TypeError),
        ("fpga_target_addr", b"127.0.0.1:1234", TypeError),
        ("report_dir", pathlib.Path("r"), TypeError),
        ("vel_corr_factor", "1.0", TypeError),
        ("sdl_timeout_sec", None, TypeError),
        ("use_msg_timestamp", 1, TypeError),
        ("observer_only", None, TypeError),
        ("stream_transport", q.SdlState.Idle, TypeError),
        ("stream_transport", "unicast", TypeError),
        ("stream_transport", 256, OverflowError),
        ("stream_transport", 2, ValueError),
    ],
)
def test_setter_argument_errors_name_v(setter, value, error):
    config = q.StelorConfig()
    with pytest.raises(error, match=r"^argument 'v'"):
        getattr(config, f"set_{setter}")(value)
    assert repr(config) == DEFAULT_TEXT


def test_setters_take_numbers_and_plain_integers_for_the_transport():
    config = q.StelorConfig()
    config.set_stream_transport(1)
    config.set_sdl_max_retries(255)
    config.set_batch_size(2**64 - 1)
    config.set_sdl_timeout_sec(3)  # an int for a single
    assert "stream_transport: Multicast" in repr(config)
    assert "max_retries: 255" in repr(config) and "batch_size: 18446744073709551615" in repr(config)
    assert "timeout_sec: 3.0" in repr(config)


def test_a_zero_beat_threshold_derives_it_again():
    config = q.StelorConfig()
    config.set_peak_combine_beat_thresh_hz(2.0e6)
    assert "beat_thresh_hz: Some(2000000.0)" in repr(config)
    config.set_peak_combine_beat_thresh_hz(0.0)
    assert repr(config) == DEFAULT_TEXT


def test_setters_accept_what_the_client_refuses():
    config = q.StelorConfig()
    config.set_fpga_target_addr("127.0.0.1:9")
    config.set_batch_size(1)
    with pytest.raises(RuntimeError) as raised:
        q.StelorClient(config)
    assert str(raised.value) == (
        "Failed to create StelorClient: batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), got 1"
    )
    with pytest.raises(TypeError, match=r"^argument 'config'"):
        q.StelorClient("config.json")
